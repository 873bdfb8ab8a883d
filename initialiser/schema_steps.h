#pragma once

#include <string_view>

#include "mysql/db_handle.h"

// Selects the database, then runs the schema file on the same session: its
// statements in order, joined into batches only where each reads as it would
// alone, and the run ends at the first statement that fails.
void execSqlFile(DbHandle& db, std::string_view dbName, std::string_view sqlPath);

// Ends the run with the fatal line of a schema file that cannot be read (what
// execSqlFile would find, in its words), before the file is needed.
void checkSqlFile(std::string_view sqlPath);
