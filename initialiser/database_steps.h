#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "mysql/db_handle.h"

// The guard: asks the operator before an existing database may be replaced,
// and ends the run unless the answer is yes. Deletes nothing itself.
void deleteDb(DbHandle& db, std::string_view dbName);

// Writes the question, reads one line; true exactly when it reads as 1.
bool queryUserInput(std::string_view tip, std::FILE* input = stdin);

// Drops the database if it exists and creates it empty, utf8mb4.
void createDb(DbHandle& db, std::string_view dbName);
