#pragma once

#include <optional>
#include <string>
#include <string_view>

// The client library's texts are not trusted to be fit for a terminal: they
// may carry bytes the server sent or bytes of the login itself.

// Valid, printable UTF-8: invalid bytes and every character that isPrintable
// refuses become "\xNN", "\uNNNN" or "\UNNNNNNNN".
std::string printableText(std::string_view text);

// The errno or resolver code at the end of the library's connect failures,
// "Can't connect to server on '127.0.0.1' (111)".
std::optional<int> trailingCode(std::string_view text);

// Why a server's chosen login method was refused, named from what the server
// sent rather than from the library's text.
std::string methodRefusal(const std::optional<std::string>& method);
