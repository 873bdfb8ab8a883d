#pragma once

#include <string>
#include <string_view>

#include <mysql.h>

#include "common/result.h"
#include "mysql/results.h"
#include "mysql/session_io.h"

// The library calls of one exchange that must end by a deadline (a session's
// set-up, a ping), each made in the session's mode through finishCall. A call
// still running at the deadline fails with 'timedOut' and leaves the session
// mid-exchange (Failure::Kind::timedOut).
class BoundCalls final : public ResultCalls {
public:
    BoundCalls(CallMode mode, Clock::time_point until, std::string timedOut)
        : mode_(mode), until_(until), timedOut_(std::move(timedOut)) {}

    // Sends the statement; the server's refusal is the session's error.
    Error send(MYSQL* m, std::string_view sql) const;
    // As mysql_ping; a refused ping is the session's error.
    Error ping(MYSQL* m) const;
    Result<ResultSet> store(MYSQL* m) const override;
    Error next(MYSQL* m) const override;

private:
    CallMode mode_;
    Clock::time_point until_;
    Failure timedOut() const { return Failure{timedOut_, Failure::Kind::timedOut}; }

    std::string timedOut_;
};
