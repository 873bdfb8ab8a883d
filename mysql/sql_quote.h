#pragma once

#include <string>
#include <string_view>

// Values reach statement text in three ways, each with one home:
// - the service's fixed names go through the steps' fmt templates unchanged,
//   since the kit itself chose them;
// - values from outside the kit (the operator's password, hosts read back
//   from the server) go through SqlQuoter, so no value can end its literal;
// - the one account lookup binds its parameter (DbHandle::queryBound), as the
//   server is to see it as a prepared statement.

// The client library's session (MYSQL), which the steps never handle.
struct st_mysql;

// Writes values into statement text the way the session that runs the
// statement reads them back (it honours a session without backslash escapes).
class SqlQuoter {
public:
    explicit SqlQuoter(st_mysql* session) : session_(session) {}
    // 'text' as a string literal.
    std::string literal(std::string_view text) const;
    // `name` as a quoted identifier.
    static std::string identifier(std::string_view name);

private:
    st_mysql* session_;
};

// The database part of GRANT and REVOKE is a pattern on the server, where "_"
// and "%" match any character: `tarvex\_sivra` names exactly one database.
std::string databasePattern(std::string_view dbName);
