#pragma once

#include <string>

#include <mysql.h>

// "Error 1045 (28000): Access denied ..." for a server error, the client's
// own message for one of its own; either made printable.
std::string sessionError(MYSQL* session);

// The same for a code, SQL state and message taken from elsewhere, e.g. a
// prepared statement.
std::string formatError(unsigned int code, const char* sqlState, const char* message);
