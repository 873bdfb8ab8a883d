#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mysql/db_handle.h"

// The first piece of the version text times 10 plus the second: "5.7.44-log"
// reads 57, "10.11.6" reads 111.
std::int64_t versionValue(std::string_view version);

// Prepares the service account and database from scratch; returns only when
// every step succeeded.
void runProvisioning(DbHandle& db, const std::string& password);
