#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

#include "common/handles.h"
#include "initialiser/connect_str.h"

using Session = std::unique_ptr<MYSQL, Releaser<mysql_close>>;
using Row = std::vector<std::string>;

// Writes values into statement text the way the session that runs the
// statement reads them back (it honours a session without backslash escapes).
class SqlQuoter {
public:
    explicit SqlQuoter(MYSQL* session) : session_(session) {}
    // 'text' as a string literal.
    std::string literal(std::string_view text) const;
    // `name` as a quoted identifier.
    static std::string identifier(std::string_view name);

private:
    MYSQL* session_;
};

using StatementBuilder = std::function<std::string(const SqlQuoter&)>;

struct QueryResult {
    std::vector<Row> rows;
    std::optional<std::string> queryError;  // the statement itself failed
    std::optional<std::string> rowError;    // the rows could not be read to the end
};

// No row and no error means the query found nothing.
struct RowResult {
    std::optional<Row> row;
    std::optional<std::string> error;
};

// The MySQL client's handle for one connect string: a small pool of server
// sessions. Constructing it contacts no server. Statements issued one after
// another reuse the session handed back last, with no reset in between, so a
// USE holds for the statements that follow. Results are read whole before a
// call returns, so a session is never busy when the next call needs one.
class DbHandle {
public:
    // ioTimeout bounds the greeting, the login and every later read and write
    // where the connect string sets no read or write time-out of its own.
    explicit DbHandle(ConnectConfig config,
                      std::chrono::seconds ioTimeout = std::chrono::seconds::zero());
    DbHandle(const DbHandle&) = delete;
    DbHandle& operator=(const DbHandle&) = delete;
    ~DbHandle() = default;

    std::optional<std::string> ping();
    std::optional<std::string> exec(std::string_view sql);
    std::optional<std::string> exec(const StatementBuilder& build);
    QueryResult query(std::string_view sql);
    // One text parameter, sent as a server-side prepared statement.
    QueryResult queryBound(std::string_view sql, std::string_view param);
    RowResult queryRow(std::string_view sql);
    // Ends every idle session; the client says goodbye to the server first.
    void close();

private:
    template <typename Result, typename Use>
    Result withSession(Use use);
    Session connect(std::string& error);
    void handBack(Session session);

    ConnectConfig config_;
    std::chrono::seconds ioTimeout_;
    std::vector<Session> idle_;
};

// "Error 1045 (28000): Access denied ..." for a server error, the client's
// own message for one of its own.
std::string sessionError(MYSQL* session);
