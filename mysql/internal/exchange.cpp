#include "mysql/internal/exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <thread>

#include <fmt/format.h>

#include "mysql/internal/error_text.h"
#include "mysql/internal/library_hooks.h"
#include "mysql/internal/login_packets.h"
#include "net/connection.h"
#include "net/socket_wait.h"

namespace {

thread_local const Exchange* underWay = nullptr;

// A gathered read sleeps this long whenever nothing has come yet, and then
// takes all that came meanwhile: the results of a batch cost the client a
// wake per 2 ms instead of one per statement, and its end comes at most 2 ms
// late.
constexpr std::chrono::milliseconds gatherFor{2};

// The library's own read and write time-outs, which it keeps on each single
// blocking read and write of an open session.
CallLimits ownCallLimits(MYSQL* m) {
    unsigned int read = 0;
    unsigned int write = 0;
    mysql_get_optionv(m, MYSQL_OPT_READ_TIMEOUT, &read);
    mysql_get_optionv(m, MYSQL_OPT_WRITE_TIMEOUT, &write);
    return CallLimits{std::chrono::seconds(read), std::chrono::seconds(write)};
}

// Nothing once 'until' has passed.
std::optional<Resume> awaitLibrary(MYSQL* m, int status, Clock::time_point until) {
    SocketReady wanted{.read = (status & MYSQL_WAIT_READ) != 0,
                       .write = (status & MYSQL_WAIT_WRITE) != 0,
                       .urgent = (status & MYSQL_WAIT_EXCEPT) != 0};
    Clock::time_point limit = until;
    bool libraryLimit = false;
    if (status & MYSQL_WAIT_TIMEOUT) {
        Clock::time_point own = after(std::chrono::milliseconds(mysql_get_timeout_value_ms(m)));
        if (own < until) {
            limit = own;
            libraryLimit = true;
        }
    }
    std::optional<SocketReady> ready = waitSocket(mysql_get_socket(m), wanted, limit);
    if (!ready) {
        if (!libraryLimit)
            return std::nullopt;
        return Resume{MYSQL_WAIT_TIMEOUT, {}};
    }
    int events = (ready->read ? MYSQL_WAIT_READ : 0) | (ready->write ? MYSQL_WAIT_WRITE : 0) |
                 (ready->urgent ? MYSQL_WAIT_EXCEPT : 0);
    return Resume{events != 0 ? events : status & ~MYSQL_WAIT_TIMEOUT, *ready};
}

// While one lives, the session's blocking reads and writes end by 'until';
// then each is held to the library's own time-outs again.
class BlockingCallsBound {
public:
    BlockingCallsBound(MYSQL* m, Clock::time_point until) : m_(m), socket_(mysql_get_socket(m)) {
        boundBlockingCalls(socket_, until);
    }
    ~BlockingCallsBound() { releaseBlockingCalls(socket_, ownCallLimits(m_)); }
    BlockingCallsBound(const BlockingCallsBound&) = delete;
    BlockingCallsBound& operator=(const BlockingCallsBound&) = delete;

private:
    MYSQL* m_;
    NativeSocket socket_;
};

// The library hands the read hook no pointer of the kit's: the exchange under
// way says whom the session's reads go to.
void noteRead(int mode, MYSQL* m, const unsigned char* buffer, std::size_t length) {
    // 'length' is the read's result; a failed read's -1 arrives converted.
    if (mode != 0 || static_cast<std::ptrdiff_t>(length) <= 0)
        return;
    AskedMethod* asked = underWay ? underWay->follower(m) : nullptr;
    if (asked != nullptr)
        asked->feed(std::string_view(reinterpret_cast<const char*>(buffer), length));
}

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

Clock::time_point after(std::chrono::nanoseconds limit) {
    return Clock::now() + std::chrono::ceil<Clock::duration>(limit);
}

std::string limitText(std::chrono::nanoseconds limit) {
    if (limit % std::chrono::seconds(1) == std::chrono::nanoseconds::zero())
        return fmt::format("{} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return fmt::format("{} ms", std::chrono::ceil<std::chrono::milliseconds>(limit).count());
}

Exchange::Exchange(CallMode mode, Reads reads)
    : mode_(mode), reads_(reads), replaced_(underWay) {
    underWay = this;
}

Exchange::Exchange(CallMode mode, Clock::time_point until, std::string timedOut)
    : mode_(mode), until_(until), timedOut_(std::move(timedOut)), replaced_(underWay) {
    underWay = this;
}

Exchange::~Exchange() { underWay = replaced_; }

CallMode Exchange::mode() const { return mode_; }

Clock::time_point Exchange::deadline() const { return until_; }

void Exchange::moveDeadline(Clock::time_point until, std::string timedOut) {
    until_ = until;
    timedOut_ = std::move(timedOut);
}

const Exchange* Exchange::current() { return underWay; }

// Every library call of the exchange goes through here: the blocking form
// 'call' as it is where the exchange has no deadline; otherwise, in the
// session's mode, the blocking form with its reads and writes bounded, or the
// non-blocking form ('start', then 'resume' with the events awaited), which
// under TLS still reads and writes through bounded blocking calls. False when
// the deadline passed first, leaving the session mid-exchange; a blocking
// call that ran into it has failed, which leaves the session broken.
template <typename Start, typename Continue, typename Call>
bool Exchange::finish(MYSQL* m, Start start, Continue resume, Call call) const {
    if (!bounded()) {
        call();
        return true;
    }
    BlockingCallsBound bound(m, until_);
    if (mode_ == CallMode::blocking) {
        call();
        return Clock::now() < until_;
    }
    int status = start();
    while (status != 0) {
        std::optional<Resume> ready = awaitLibrary(m, status, until_);
        if (!ready)
            return false;
        status = resume(ready->status);
    }
    return true;
}

Error Exchange::send(MYSQL* m, std::string_view sql) const {
    int failed = 0;
    if (!finish(
            m, [&] { return mysql_real_query_start(&failed, m, sql.data(), sql.size()); },
            [&](int ready) { return mysql_real_query_cont(&failed, m, ready); },
            [&] { failed = mysql_real_query(m, sql.data(), sql.size()); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Error Exchange::ping(MYSQL* m) const {
    int failed = 0;
    if (!finish(
            m, [&] { return mysql_ping_start(&failed, m); },
            [&](int ready) { return mysql_ping_cont(&failed, m, ready); },
            [&] { failed = mysql_ping(m); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Result<ResultSet> Exchange::store(MYSQL* m) const {
    MYSQL_RES* rows = nullptr;
    if (!finish(
            m, [&] { return mysql_store_result_start(&rows, m); },
            [&](int ready) { return mysql_store_result_cont(&rows, m, ready); },
            [&] { rows = mysql_store_result(m); }))
        return timedOut();
    return ResultSet(rows);
}

Error Exchange::next(MYSQL* m) const {
    int next = 0;
    if (!finish(
            m, [&] { return mysql_next_result_start(&next, m); },
            [&](int ready) { return mysql_next_result_cont(&next, m, ready); },
            [&] { next = mysql_next_result(m); }))
        return timedOut();
    return next > 0 ? Error(sessionError(m)) : Error();
}

Result<MYSQL_ROW> Exchange::fetchRow(MYSQL* m, MYSQL_RES* rows) const {
    MYSQL_ROW row = nullptr;
    if (!finish(
            m, [&] { return mysql_fetch_row_start(&row, rows); },
            [&](int ready) { return mysql_fetch_row_cont(&row, rows, ready); },
            [&] { row = mysql_fetch_row(rows); }))
        return timedOut();
    return row;
}

Error Exchange::setServerOption(MYSQL* m, enum_mysql_set_option option) const {
    int failed = 0;
    if (!finish(
            m, [&] { return mysql_set_server_option_start(&failed, m, option); },
            [&](int ready) { return mysql_set_server_option_cont(&failed, m, ready); },
            [&] { failed = mysql_set_server_option(m, option); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Error Exchange::prepare(MYSQL* m, MYSQL_STMT* statement, std::string_view sql) const {
    int failed = 0;
    if (!finish(
            m, [&] { return mysql_stmt_prepare_start(&failed, statement, sql.data(), sql.size()); },
            [&](int ready) { return mysql_stmt_prepare_cont(&failed, statement, ready); },
            [&] { failed = mysql_stmt_prepare(statement, sql.data(), sql.size()); }))
        return timedOut();
    return failed != 0 ? Error(statementError(statement)) : Error();
}

Error Exchange::execute(MYSQL* m, MYSQL_STMT* statement) const {
    int failed = 0;
    if (!finish(
            m, [&] { return mysql_stmt_execute_start(&failed, statement); },
            [&](int ready) { return mysql_stmt_execute_cont(&failed, statement, ready); },
            [&] { failed = mysql_stmt_execute(statement); }))
        return timedOut();
    return failed != 0 ? Error(statementError(statement)) : Error();
}

Result<int> Exchange::fetch(MYSQL* m, MYSQL_STMT* statement) const {
    int fetched = 0;
    if (!finish(
            m, [&] { return mysql_stmt_fetch_start(&fetched, statement); },
            [&](int ready) { return mysql_stmt_fetch_cont(&fetched, statement, ready); },
            [&] { fetched = mysql_stmt_fetch(statement); }))
        return timedOut();
    return fetched;
}

Error Exchange::lookUp(const std::string& host, std::chrono::seconds limit) const {
    return lookupHost(host, Deadline(limit, until_));
}

std::optional<Resume> Exchange::await(MYSQL* m, int status) const {
    return awaitLibrary(m, status, until_);
}

bool Exchange::awaitMoreThan(NativeSocket socket, std::size_t known) const {
    return waitForMoreThan(socket, known, until_);
}

void Exchange::boundBlockingCalls(NativeSocket socket) const { ::boundBlockingCalls(socket, until_); }

void Exchange::releaseBlockingCalls(MYSQL* m, NativeSocket socket) const {
    ::releaseBlockingCalls(socket, ownCallLimits(m));
}

Exchange::ConnectWatch::ConnectWatch(Exchange& exchange,
                                     std::function<bool(NativeSocket)> connected)
    : exchange_(exchange), connected_(std::move(connected)), replaced_(exchange.connected_) {
    exchange_.connected_ = &connected_;
}

Exchange::ConnectWatch::~ConnectWatch() { exchange_.connected_ = replaced_; }

const Error& Exchange::FollowReads::hooked() {
    static const Error added = addReadHook(noteRead);
    return added;
}

Exchange::FollowReads::FollowReads(Exchange& exchange, MYSQL* m, AskedMethod& asked)
    : exchange_(exchange) {
    hooked();
    exchange_.readsOf_ = m;
    exchange_.readsTo_ = &asked;
}

Exchange::FollowReads::~FollowReads() {
    exchange_.readsOf_ = nullptr;
    exchange_.readsTo_ = nullptr;
}

AskedMethod* Exchange::follower(MYSQL* m) const { return m == readsOf_ ? readsTo_ : nullptr; }

std::function<bool(NativeSocket)>* Exchange::connectWatch() const { return connected_; }

int waitWithinPhase(my_socket socket, my_bool forReading, int timeoutMs) {
    const Exchange* exchange = underWay;
    Clock::time_point until = exchange ? exchange->deadline() : Clock::time_point::max();
    if (timeoutMs > 0)
        until = std::min(until, after(std::chrono::milliseconds(timeoutMs)));
    if (exchange && exchange->connectWatch() != nullptr && forReading == 0)
        return awaitConnect(socket, until, *exchange->connectWatch());
    if (exchange && exchange->reads() == Reads::gathered && forReading != 0)
        std::this_thread::sleep_for(std::min<Clock::duration>(gatherFor, until - Clock::now()));
    return waitSocket(socket, SocketReady{.read = forReading != 0, .write = forReading == 0}, until)
               ? 1
               : 0;
}
