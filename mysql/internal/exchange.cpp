#include "mysql/internal/exchange.h"

#include <algorithm>
#include <cerrno>

#include "mysql/internal/error_text.h"

namespace {

thread_local const Exchange* underWay = nullptr;

// The library counts only a negative answer as a failed connect, and takes
// the reason from errno.
int awaitConnect(NativeSocket socket, Clock::time_point until,
                 const std::function<bool(NativeSocket)>& connected) {
    if (!waitSocket(socket, SocketReady{.write = true}, until)) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (int error = pendingConnectError(socket)) {
        errno = error;
        return -1;
    }
    return connected(socket) ? 1 : -1;
}

}  // namespace

Exchange::Exchange(CallMode mode) : mode_(mode), replaced_(underWay) { underWay = this; }

Exchange::Exchange(CallMode mode, Clock::time_point until, std::string timedOut)
    : mode_(mode), until_(until), timedOut_(std::move(timedOut)), replaced_(underWay) {
    underWay = this;
}

Exchange::~Exchange() { underWay = replaced_; }

void Exchange::moveDeadline(Clock::time_point until, std::string timedOut) {
    until_ = until;
    timedOut_ = std::move(timedOut);
}

const Exchange* Exchange::current() { return underWay; }

Error Exchange::send(MYSQL* m, std::string_view sql) const {
    int failed = 0;
    if (!bounded())
        failed = mysql_real_query(m, sql.data(), sql.size());
    else if (!finishCall(
                 mode_, m, until_,
                 [&] { return mysql_real_query_start(&failed, m, sql.data(), sql.size()); },
                 [&](int ready) { return mysql_real_query_cont(&failed, m, ready); },
                 [&] { failed = mysql_real_query(m, sql.data(), sql.size()); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Error Exchange::ping(MYSQL* m) const {
    int failed = 0;
    if (!bounded())
        failed = mysql_ping(m);
    else if (!finishCall(
                 mode_, m, until_, [&] { return mysql_ping_start(&failed, m); },
                 [&](int ready) { return mysql_ping_cont(&failed, m, ready); },
                 [&] { failed = mysql_ping(m); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Result<ResultSet> Exchange::store(MYSQL* m) const {
    MYSQL_RES* rows = nullptr;
    if (!bounded())
        rows = mysql_store_result(m);
    else if (!finishCall(
                 mode_, m, until_, [&] { return mysql_store_result_start(&rows, m); },
                 [&](int ready) { return mysql_store_result_cont(&rows, m, ready); },
                 [&] { rows = mysql_store_result(m); }))
        return timedOut();
    return ResultSet(rows);
}

Error Exchange::next(MYSQL* m) const {
    int next = 0;
    if (!bounded())
        next = mysql_next_result(m);
    else if (!finishCall(
                 mode_, m, until_, [&] { return mysql_next_result_start(&next, m); },
                 [&](int ready) { return mysql_next_result_cont(&next, m, ready); },
                 [&] { next = mysql_next_result(m); }))
        return timedOut();
    return next > 0 ? Error(sessionError(m)) : Error();
}

Exchange::ConnectWatch::ConnectWatch(Exchange& exchange,
                                     std::function<bool(NativeSocket)> connected)
    : exchange_(exchange), connected_(std::move(connected)), replaced_(exchange.connected_) {
    exchange_.connected_ = &connected_;
}

Exchange::ConnectWatch::~ConnectWatch() { exchange_.connected_ = replaced_; }

Exchange::FollowReads::FollowReads(Exchange& exchange, MYSQL* m, AskedMethod& asked)
    : exchange_(exchange) {
    exchange_.readsOf_ = m;
    exchange_.readsTo_ = &asked;
}

Exchange::FollowReads::~FollowReads() {
    exchange_.readsOf_ = nullptr;
    exchange_.readsTo_ = nullptr;
}

int waitWithinPhase(my_socket socket, my_bool forReading, int timeoutMs) {
    const Exchange* exchange = Exchange::current();
    Clock::time_point until = exchange ? exchange->deadline() : Clock::time_point::max();
    if (timeoutMs > 0)
        until = std::min(until, after(std::chrono::milliseconds(timeoutMs)));
    if (exchange && exchange->connectWatch() != nullptr && forReading == 0)
        return awaitConnect(socket, until, *exchange->connectWatch());
    return waitSocket(socket, SocketReady{.read = forReading != 0, .write = forReading == 0}, until)
               ? 1
               : 0;
}
