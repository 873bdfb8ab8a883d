#pragma once

#include <optional>
#include <string>
#include <string_view>

// The errno or resolver code at the end of the library's connect failures,
// "Can't connect to server on '127.0.0.1' (111)".
std::optional<int> trailingCode(std::string_view text);

// Why a server's chosen login method was refused, named from what the server
// sent rather than from the library's text.
std::string methodRefusal(const std::optional<std::string>& method);
