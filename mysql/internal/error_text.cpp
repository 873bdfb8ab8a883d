#include "mysql/internal/error_text.h"

#include <charconv>

#include <errmsg.h>
#include <fmt/format.h>

#include "common/text.h"

namespace {

bool isClientError(unsigned int code) {
    return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) ||
           (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR);
}

}  // namespace

// The library's and the server's texts may carry any bytes, those of the login
// response included. The console makes every line printable; escaping here as
// well keeps a line break the server sent from splitting the fatal line.
std::string formatError(unsigned int code, const char* sqlState, const char* message) {
    std::string text = escapedText(message);
    if (isClientError(code))
        return text;
    if (sqlState == nullptr || *sqlState == '\0')
        return fmt::format("Error {}: {}", code, text);
    return fmt::format("Error {} ({}): {}", code, escapedText(sqlState), text);
}

std::string sessionError(MYSQL* session) {
    return formatError(mysql_errno(session), mysql_sqlstate(session), mysql_error(session));
}

std::string statementError(MYSQL_STMT* statement) {
    return formatError(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                       mysql_stmt_error(statement));
}

std::optional<int> trailingCode(std::string_view text) {
    if (!text.ends_with(')'))
        return std::nullopt;
    std::size_t open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return code;
}

std::string methodRefusal(const std::optional<std::string>& method) {
    if (!method)
        return "the server asked for an authentication plugin that the connect string does not allow";
    // The name is the server's; a line break in it would split the fatal line.
    return fmt::format("Authentication plugin '{}' is not allowed by the connect string",
                       escapedText(*method));
}
