#pragma once

#include <optional>
#include <string_view>

// The client library's texts are not trusted to be fit for a terminal: they
// may carry bytes the server sent or bytes of the login itself.

// The errno or resolver code at the end of the library's connect failures,
// "Can't connect to server on '127.0.0.1' (111)".
std::optional<int> trailingCode(std::string_view text);
