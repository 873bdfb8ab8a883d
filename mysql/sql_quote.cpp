/*
 * Turns values, names and database patterns into quoted SQL text, each with its own escaping.
 */
#include "mysql/sql_quote.h"

#include <mysql.h>

std::string SqlQuoter::literal(std::string_view text) const {
    // Each byte may become two, plus a closing NUL: 4 bytes need room for 9.
    std::string escaped(text.size() * 2 + 1, '\0');
    unsigned long length =
        mysql_real_escape_string(session_, escaped.data(), text.data(), text.size());
    escaped.resize(length);
    return "'" + escaped + "'";
}

std::string SqlQuoter::identifier(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        out += c;
        if (c == '`')
            out += '`';
    }
    return out + "`";
}

std::string databasePattern(std::string_view dbName) {
    std::string pattern;
    for (char c : dbName) {
        // Only the pattern's own escapes go in here; identifier then doubles any backtick.
        if (c == '_' || c == '%' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return SqlQuoter::identifier(pattern);
}
