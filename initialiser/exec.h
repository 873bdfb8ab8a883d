#pragma once

#include <string_view>

#include "mysql/db_handle.h"

// Runs the statement, or ends the run with "<failure>: <the server's error>".
void execOrFatal(DbHandle& db, std::string_view sql, std::string_view failure);
void execOrFatal(DbHandle& db, const StatementBuilder& statement, std::string_view failure);
