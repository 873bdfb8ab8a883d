#include "mysql/internal/error_text.h"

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
