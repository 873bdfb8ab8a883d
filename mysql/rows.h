#pragma once

#include <string>
#include <vector>

// A row read back from the server, its values as text (a NULL reads as an
// empty text), and a statement's rows in the order the server sent them.
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
