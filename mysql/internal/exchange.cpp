#include "mysql/internal/exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <thread>

#include <fmt/format.h>

#include "mysql/internal/error_text.h"
#include "mysql/internal/library_hooks.h"
#include "net/connection.h"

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

// While one lives, the session's blocking reads and writes end by the
// exchange's deadline; then each is held to the library's own time-outs
// again.
class BlockingCallsBound {
public:
    BlockingCallsBound(const Exchange& exchange, MYSQL* m)
        : exchange_(exchange), m_(m), socket_(mysql_get_socket(m)) {
        exchange_.boundBlockingCalls(m_, socket_);
    }
    ~BlockingCallsBound() { exchange_.releaseBlockingCalls(m_, socket_); }
    BlockingCallsBound(const BlockingCallsBound&) = delete;
    BlockingCallsBound& operator=(const BlockingCallsBound&) = delete;

private:
    const Exchange& exchange_;
    MYSQL* m_;
    NativeSocket socket_;
};

// The library hands the read hook no pointer of the kit's: the exchange under
// way says whom the session's reads go to.
void noteRead(int mode, MYSQL* m, const unsigned char* buffer, std::size_t length) {
    // 'length' is the read's result; a failed read's -1 arrives converted.
    if (mode != 0 || static_cast<std::ptrdiff_t>(length) <= 0)
        return;
    OpeningFollower* follower = underWay ? underWay->follower(m) : nullptr;
    if (follower != nullptr)
        follower->arrived(std::string_view(reinterpret_cast<const char*>(buffer), length));
}

// The library counts only a negative answer as a failed connect, and takes
// the reason from errno.
int awaitConnect(NativeSocket socket, Clock::time_point until, OpeningFollower& follower) {
    if (!waitSocket(socket, SocketReady{.write = true}, until)) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (int error = pendingConnectError(socket)) {
        errno = error;
        return -1;
    }
    return follower.connected(socket) ? 1 : -1;
}

// The wait's end: the exchange's deadline, or the session's own time-out for
// a single read or write if that comes first. Without a deadline, the
// library's own time-out as it hands it over. Within one, the session's own
// time-outs as the exchange keeps them: the library's TLS layer hands its
// time-outs over in seconds where the hook takes milliseconds.
Clock::time_point waitUntil(const Exchange* exchange, bool forReading, int timeoutMs) {
    Clock::time_point until = Clock::time_point::max();
    std::chrono::milliseconds own{std::max(timeoutMs, 0)};
    if (exchange && exchange->deadline() != Clock::time_point::max()) {
        until = exchange->deadline();
        own = forReading ? exchange->ownLimits().read : exchange->ownLimits().write;
    }
    if (own.count() > 0)
        until = std::min(until, after(own));
    return until;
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

Exchange::Exchange(Reads reads) : reads_(reads), replaced_(underWay) { underWay = this; }

Exchange::Exchange(Clock::time_point until, std::string timedOut)
    : until_(until), timedOut_(std::move(timedOut)), replaced_(underWay) {
    underWay = this;
}

Exchange::~Exchange() { underWay = replaced_; }

void Exchange::moveDeadline(Clock::time_point until, std::string timedOut) {
    until_ = until;
    timedOut_ = std::move(timedOut);
}

const Exchange* Exchange::current() { return underWay; }

// Every library call of the exchange goes through here. Where the exchange
// has a deadline, the call's reads and writes are bounded by it, and false
// tells that it passed: the call that ran into it has failed, which leaves
// the session broken.
template <typename Call>
bool Exchange::within(MYSQL* m, Call call) const {
    if (!bounded()) {
        call();
        return true;
    }
    BlockingCallsBound bound(*this, m);
    call();
    return Clock::now() < until_;
}

Error Exchange::send(MYSQL* m, std::string_view sql) const {
    int failed = 0;
    if (!within(m, [&] { failed = mysql_real_query(m, sql.data(), sql.size()); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Error Exchange::ping(MYSQL* m) const {
    int failed = 0;
    if (!within(m, [&] { failed = mysql_ping(m); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Result<ResultSet> Exchange::store(MYSQL* m) const {
    MYSQL_RES* rows = nullptr;
    if (!within(m, [&] { rows = mysql_store_result(m); }))
        return timedOut();
    return ResultSet(rows);
}

Error Exchange::next(MYSQL* m) const {
    int next = 0;
    if (!within(m, [&] { next = mysql_next_result(m); }))
        return timedOut();
    return next > 0 ? Error(sessionError(m)) : Error();
}

Result<MYSQL_ROW> Exchange::fetchRow(MYSQL* m, MYSQL_RES* rows) const {
    MYSQL_ROW row = nullptr;
    if (!within(m, [&] { row = mysql_fetch_row(rows); }))
        return timedOut();
    return row;
}

Error Exchange::setServerOption(MYSQL* m, enum_mysql_set_option option) const {
    int failed = 0;
    if (!within(m, [&] { failed = mysql_set_server_option(m, option); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Error Exchange::prepare(MYSQL* m, MYSQL_STMT* statement, std::string_view sql) const {
    int failed = 0;
    if (!within(m, [&] { failed = mysql_stmt_prepare(statement, sql.data(), sql.size()); }))
        return timedOut();
    return failed != 0 ? Error(statementError(statement)) : Error();
}

Error Exchange::execute(MYSQL* m, MYSQL_STMT* statement) const {
    int failed = 0;
    if (!within(m, [&] { failed = mysql_stmt_execute(statement); }))
        return timedOut();
    return failed != 0 ? Error(statementError(statement)) : Error();
}

Result<int> Exchange::fetch(MYSQL* m, MYSQL_STMT* statement) const {
    int fetched = 0;
    if (!within(m, [&] { fetched = mysql_stmt_fetch(statement); }))
        return timedOut();
    return fetched;
}

Error Exchange::lookUp(const std::string& host, std::chrono::seconds limit) const {
    return lookupHost(host, Deadline(limit, until_));
}

void Exchange::boundBlockingCalls(MYSQL* m, NativeSocket socket) const {
    own_ = ownCallLimits(m);
    ::boundBlockingCalls(socket, until_);
}

void Exchange::releaseBlockingCalls(MYSQL* m, NativeSocket socket) const {
    ::releaseBlockingCalls(socket, ownCallLimits(m));
}

const Error& Exchange::readsFollowed() {
    static const Error added = addReadHook(noteRead);
    return added;
}

bool Exchange::connect(MYSQL* m, const ConnectConfig& c, const Endpoint& to, unsigned long flags,
                       OpeningFollower& follower) {
    if (readsFollowed().failed())
        return false;
    followed_ = m;
    follower_ = &follower;
    const char* database = c.dbName.empty() ? nullptr : c.dbName.c_str();
    MYSQL* connected = mysql_real_connect(m, to.host.c_str(), c.user.c_str(), c.password.c_str(),
                                          database, to.port, to.socketPath, flags);
    followed_ = nullptr;
    follower_ = nullptr;
    return connected != nullptr;
}

OpeningFollower* Exchange::follower(MYSQL* m) const { return m == followed_ ? follower_ : nullptr; }

int waitWithinPhase(my_socket socket, my_bool forReading, int timeoutMs) {
    const Exchange* exchange = underWay;
    OpeningFollower* follower = exchange ? exchange->follower() : nullptr;
    if (follower != nullptr && forReading == 0)
        return awaitConnect(socket, waitUntil(exchange, false, timeoutMs), *follower);
    // A connection made at once: the login begins here, and its limit holds.
    if (follower != nullptr && !follower->connected(socket))
        return 0;
    Clock::time_point until = waitUntil(exchange, forReading != 0, timeoutMs);
    if (exchange && exchange->reads() == Reads::gathered && forReading != 0)
        std::this_thread::sleep_for(std::min<Clock::duration>(gatherFor, until - Clock::now()));
    return waitSocket(socket, SocketReady{.read = forReading != 0, .write = forReading == 0}, until)
               ? 1
               : 0;
}
