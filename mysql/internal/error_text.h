#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <mysql.h>

// "Error 1045 (28000): Access denied ..." for a server error, the client's
// own message for one of its own; either made printable.
std::string sessionError(MYSQL* session);

// The same for a code, SQL state and message taken from elsewhere, e.g. a
// prepared statement.
std::string formatError(unsigned int code, const char* sqlState, const char* message);

// The same for a prepared statement's own error.
std::string statementError(MYSQL_STMT* statement);

// The errno or resolver code at the end of the library's connect failures,
// "Can't connect to server on '127.0.0.1' (111)".
std::optional<int> trailingCode(std::string_view text);

// Why a server's chosen login method was refused, named from what the server
// sent rather than from the library's text.
std::string methodRefusal(const std::optional<std::string>& method);
