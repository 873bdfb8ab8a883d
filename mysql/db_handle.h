#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "mysql/connect_str.h"
#include "mysql/rows.h"
#include "mysql/sql_quote.h"

// What the steps see of mysql/: this header, the connect string's
// (connect_str.h), the rows' (rows.h) and the quoting's (sql_quote.h). The
// rest of the room (sessions and their pool, login, exchanges, results, the
// library's hooks) lives in mysql/internal/, which only mysql/ itself and its
// unit tests include, so that a change there cannot reach a step unseen.

class SessionPool;

using StatementBuilder = std::function<std::string(const SqlQuoter&)>;

// The MySQL client's handle for one connect string: a small pool of server
// sessions. Constructing it contacts no server. Statements issued one after
// another reuse the session handed back last, with no reset in between, so a
// USE holds for the statements that follow. Results are read whole before a
// call returns, so a session is never busy when the next call needs one.
class DbHandle {
public:
    // Opening a session (greeting, login, set-up) and each ping end within
    // serverAnswerLimit (net/connection.h) as a whole, whatever the server
    // does. ioTimeout bounds each single read and write besides, where the
    // connect string sets no time-out of its own; without it statements may
    // run as long as they need.
    explicit DbHandle(ConnectConfig config,
                      std::chrono::seconds ioTimeout = std::chrono::seconds::zero());
    DbHandle(const DbHandle&) = delete;
    DbHandle& operator=(const DbHandle&) = delete;
    ~DbHandle();

    Error ping();
    Error exec(std::string_view sql);
    // The statement is built on the session that runs it, so its quoting
    // matches that session's SQL mode.
    Error exec(const StatementBuilder& build);
    // Switches the session's multi-statement mode on and proves, with a text
    // of two harmless statements and 'closing' that must come back as three
    // results, that the server now splits a text at its ";". Gives the
    // server's packet size then; fails when the server refuses the mode,
    // acknowledges it and still reads one statement per text, or answers the
    // probe in any other way. Either way the session still reads a text
    // without ";" as before. 'closing' (a statement without rows, such as
    // the caller's last one sent again, which leaves the session as if no
    // probe had run) travels in the probe's round trip and has run only
    // when the probe succeeds.
    Result<std::size_t> enableStatementBatches(std::string_view closing);
    // 'count' statements joined into one text, on a session whose
    // multi-statement mode is on; their results are read in order, rows read
    // and discarded. The server stops at the first failure, which names its
    // place (runBatch). Any other number of results than 'count' is a
    // failure.
    Error execBatch(std::string_view text, std::size_t count);
    // The rows, or the statement's failure, or the rows' own
    // (Failure::Kind::rows, as readRows tells them).
    Result<Rows> query(std::string_view sql);
    // One text parameter, sent as a server-side prepared statement.
    Result<Rows> queryBound(std::string_view sql, std::string_view param);
    // The first row, or no row when the query found nothing.
    Result<std::optional<Row>> queryRow(std::string_view sql);
    // Ends every idle session; the client says goodbye to the server first.
    void close();

private:
    std::unique_ptr<SessionPool> pool_;
};
