#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mysql/db_handle.h"

// Selects the database, then runs the schema file statement by statement on
// the same session.
void execSqlFile(DbHandle& db, std::string_view dbName, std::string_view sqlPath);

// The file, less a leading byte-order mark, cut at every ";", each piece
// trimmed; empty pieces dropped.
std::vector<std::string_view> schemaStatements(std::string_view content);
