#include "mysql/session_calls.h"

#include <algorithm>
#include <thread>

#include "mysql/session_error.h"

namespace {

// The results of a batch come one per statement as the server finishes each.
// Waking for every one of them would cost the client as much as sending the
// statements one by one did, so whenever none is waiting the client first
// sleeps this long and then takes all that came meanwhile.
constexpr std::chrono::milliseconds gatherResults{20};

int gatheredNextResult(MYSQL* m) {
    int status = 0;
    int waitFor = mysql_next_result_start(&status, m);
    while (waitFor != 0) {
        int timeout = -1;
        if (waitFor & MYSQL_WAIT_TIMEOUT)
            timeout = static_cast<int>(mysql_get_timeout_value_ms(m));
        if (waitFor & MYSQL_WAIT_READ) {
            std::this_thread::sleep_for(gatherResults);
            if (timeout >= 0)
                timeout = std::max(0, timeout - static_cast<int>(gatherResults.count()));
        }
        Clock::time_point until =
            timeout < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
        std::optional<SocketReady> ready =
            waitSocket(mysql_get_socket(m), SocketReady{.read = (waitFor & MYSQL_WAIT_READ) != 0,
                                                        .write = (waitFor & MYSQL_WAIT_WRITE) != 0},
                       until);
        int happened = !ready ? MYSQL_WAIT_TIMEOUT
                              : (ready->read ? MYSQL_WAIT_READ : 0) | (ready->write ? MYSQL_WAIT_WRITE : 0);
        if (happened != 0)
            waitFor = mysql_next_result_cont(&status, m, happened);
    }
    return status;
}

}  // namespace

Error BoundCalls::send(MYSQL* m, std::string_view sql) const {
    int failed = 0;
    if (!finishCall(
            mode_, m, until_,
            [&] { return mysql_real_query_start(&failed, m, sql.data(), sql.size()); },
            [&](int ready) { return mysql_real_query_cont(&failed, m, ready); },
            [&] { failed = mysql_real_query(m, sql.data(), sql.size()); }))
        return timedOut_;
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Result<int> BoundCalls::ping(MYSQL* m) const {
    int failed = 0;
    if (!finishCall(
            mode_, m, until_, [&] { return mysql_ping_start(&failed, m); },
            [&](int ready) { return mysql_ping_cont(&failed, m, ready); },
            [&] { failed = mysql_ping(m); }))
        return Failure{timedOut_};
    return failed;
}

Result<ResultSet> BoundCalls::store(MYSQL* m) const {
    MYSQL_RES* rows = nullptr;
    if (!finishCall(
            mode_, m, until_, [&] { return mysql_store_result_start(&rows, m); },
            [&](int ready) { return mysql_store_result_cont(&rows, m, ready); },
            [&] { rows = mysql_store_result(m); }))
        return Failure{timedOut_};
    return ResultSet(rows);
}

Result<int> BoundCalls::next(MYSQL* m) const {
    int next = 0;
    if (!finishCall(
            mode_, m, until_, [&] { return mysql_next_result_start(&next, m); },
            [&](int ready) { return mysql_next_result_cont(&next, m, ready); },
            [&] { next = mysql_next_result(m); }))
        return Failure{timedOut_};
    return next;
}

int nextBatchResult(MYSQL* m, CallMode mode) {
    // The library hands the waits back to the kit only in the non-blocking
    // mode; a blocking session waits in the library.
    return mode == CallMode::blocking ? mysql_next_result(m) : gatheredNextResult(m);
}
