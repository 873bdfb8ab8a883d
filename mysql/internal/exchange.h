#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <mysql.h>

#include "common/handles.h"
#include "common/result.h"
#include "mysql/connect_str.h"
#include "net/socket.h"

class AskedMethod;

using ResultSet = std::unique_ptr<MYSQL_RES, Releaser<mysql_free_result>>;

// The library's TLS layer reads and writes its socket with blocking calls,
// the TLS handshake included, even inside the library's non-blocking calls.
// An exchange with a deadline bounds each such call (boundBlockingCalls): on
// POSIX it is cut into short slices, after which the library comes back to
// its IO-wait hook, which holds the wait to the deadline of the exchange
// under way; on Windows each call's own time-outs end it by that deadline.
//
// Where the library's TLS is Winsock's own, its non-blocking calls hand back
// TLS records undecrypted once the handshake is over; there a session that
// asks for TLS makes the library's blocking calls instead, each bounded the
// same way. The build says which library the platform has.
inline constexpr bool tlsNeedsBlockingCalls = KIT_TLS_NEEDS_BLOCKING_CALLS;

enum class CallMode { nonBlocking, blocking };

// How an exchange without a deadline takes what the server sends: as soon as
// each part has come, or gathered (a batch, whose results come one per
// statement as the server finishes each: waking for every one of them would
// cost the client as much as sending the statements one by one did).
enum class Reads { asTheyCome, gathered };

// Picked once for a connect string: every session of a handle shares it.
inline CallMode callModeFor(const ConnectConfig& c) {
    return tlsNeedsBlockingCalls && c.tls != TlsMode::off ? CallMode::blocking
                                                           : CallMode::nonBlocking;
}

Clock::time_point after(std::chrono::nanoseconds limit);

// "5 s", or "1500 ms" for a limit of no whole seconds.
std::string limitText(std::chrono::nanoseconds limit);

// How to resume a non-blocking library call: with the events that happened,
// or with MYSQL_WAIT_TIMEOUT when the library's own time-out came first.
struct Resume {
    int status = 0;
    SocketReady ready;
};

// One exchange with the server: a session's opening (connection, greeting,
// login and set-up), a ping, a statement, a batch. The exchange owns its
// time: the deadline, the session's call mode, and the bound that the
// library's blocking calls and its waits are held to. It is made where the
// exchange starts and handed down to every call that belongs to it, and
// every library call that can wait on the session's socket goes through it.
//
// Statements and batches are exchanges without a deadline (Exchange(mode)):
// they may run as long as they need, and their calls are the library's
// blocking ones, each read and write held only to the library's own
// time-outs. An opening and a ping end by their deadline, whatever the
// server does: each call is made in the session's mode, and a call still
// running at the deadline fails with the exchange's time-out text
// (Failure::Kind::timedOut), leaving the session mid-exchange.
//
// Exchanges nest: one made while another is under way (a session opened for
// a statement) holds the library's waits to its own deadline while it lives,
// and hands them back to the outer one when it ends. Both programs make all
// their exchanges on one thread.
//
// What the exchange cannot be handed down to: the library calls two hooks
// of the kit from inside its own calls, and neither lets the kit pass an
// object of its own through.
// - The IO-wait hook (waitWithinPhase) gets only the socket, the direction
//   and the library's time-out. So the exchange under way on the thread is
//   kept in one thread-local, set and restored by the exchanges themselves;
//   it is the only global of the room's time.
// - The read hook (library_hooks.h) gets the session but no pointer of the
//   kit's. The session's user data (MARIADB_OPT_USERDATA) could carry one,
//   but only as a value found by a string key through mysql_get_optionv, on
//   every block that any session reads. The reads the hook follows happen
//   inside the opening exchange's calls, so it asks the same thread-local.
// Both hooks live in exchange.cpp, the one file that reads the thread-local.
class Exchange {
public:
    // An exchange without a deadline (a statement, a batch).
    explicit Exchange(CallMode mode, Reads reads = Reads::asTheyCome);
    // An exchange that must end by 'until'; 'timedOut' is its failure then.
    Exchange(CallMode mode, Clock::time_point until, std::string timedOut);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    CallMode mode() const;
    Reads reads() const { return reads_; }
    Clock::time_point deadline() const;
    // Moves the deadline, and names what its passing means from now on (a
    // login once the connection is made).
    void moveDeadline(Clock::time_point until, std::string timedOut);
    Failure timedOut() const { return Failure{timedOut_, Failure::Kind::timedOut}; }

    // Sends the statement; the server's refusal is the session's error.
    Error send(MYSQL* m, std::string_view sql) const;
    // As mysql_ping; a refused ping is the session's error.
    Error ping(MYSQL* m) const;
    // As mysql_store_result; a result set that could not be had is left to
    // storeResult to tell from the session.
    Result<ResultSet> store(MYSQL* m) const;
    // As mysql_next_result: the session's error, or a time-out.
    Error next(MYSQL* m) const;
    // As mysql_fetch_row: no row at the end of the rows and when reading
    // failed (the session's error then says so).
    Result<MYSQL_ROW> fetchRow(MYSQL* m, MYSQL_RES* rows) const;
    // As mysql_set_server_option; a refusal is the session's error.
    Error setServerOption(MYSQL* m, enum_mysql_set_option option) const;
    // A prepared statement of session 'm': prepared, executed, and each row
    // fetched (mysql_stmt_fetch's answer). A refusal is the statement's
    // error.
    Error prepare(MYSQL* m, MYSQL_STMT* statement, std::string_view sql) const;
    Error execute(MYSQL* m, MYSQL_STMT* statement) const;
    Result<int> fetch(MYSQL* m, MYSQL_STMT* statement) const;

    // A host name looked up by the deadline, which the failure names as the
    // limit it was set from.
    Error lookUp(const std::string& host, std::chrono::seconds limit) const;
    // A non-blocking library call's wait for 'status', by the deadline;
    // nothing once the deadline passed.
    std::optional<Resume> await(MYSQL* m, int status) const;
    // Waits by the deadline until more than 'known' bytes have arrived on a
    // socket that the library owns, or the socket broke; false once the
    // deadline passed.
    bool awaitMoreThan(NativeSocket socket, std::size_t known) const;
    // From now on the library's blocking reads and writes on the socket end
    // by the deadline, until releaseBlockingCalls holds them to the
    // session's own time-outs again.
    void boundBlockingCalls(NativeSocket socket) const;
    void releaseBlockingCalls(MYSQL* m, NativeSocket socket) const;

    // The exchange under way on this thread; none between exchanges. The
    // library's two hooks, both in exchange.cpp, read it there.
    static const Exchange* current();

    // A blocking connect leaves the kit one moment between the connection
    // and the greeting: the library's wait for the connection, which it hands
    // to waitWithinPhase. While a ConnectWatch lives, that wait is held to the
    // exchange's deadline, and each time a connection is made (the library
    // tries a host's addresses in turn) 'connected' runs with its socket;
    // false from it fails that connect. A connect that fails or runs out of
    // time fails with the library's errno set to why.
    class ConnectWatch {
    public:
        ConnectWatch(Exchange& exchange, std::function<bool(NativeSocket)> connected);
        ~ConnectWatch();
        ConnectWatch(const ConnectWatch&) = delete;
        ConnectWatch& operator=(const ConnectWatch&) = delete;

    private:
        Exchange& exchange_;
        std::function<bool(NativeSocket)> connected_;
        std::function<bool(NativeSocket)>* replaced_;
    };

    // While one lives, the bytes that the library reads for session 'm'
    // are fed to 'asked' (a login's packets).
    class FollowReads {
    public:
        // The read hook is added once for the process, by the first
        // FollowReads. Without it the logins still run, but a refused method
        // cannot be named; the refusal says why instead.
        static const Error& hooked();

        FollowReads(Exchange& exchange, MYSQL* m, AskedMethod& asked);
        ~FollowReads();
        FollowReads(const FollowReads&) = delete;
        FollowReads& operator=(const FollowReads&) = delete;

    private:
        Exchange& exchange_;
    };

    // Where the library's reads for 'm' go in this exchange; none when
    // nothing follows them.
    AskedMethod* follower(MYSQL* m) const;
    std::function<bool(NativeSocket)>* connectWatch() const;

private:
    bool bounded() const { return until_ != Clock::time_point::max(); }
    template <typename Start, typename Continue, typename Call>
    bool finish(MYSQL* m, Start start, Continue resume, Call call) const;

    CallMode mode_;
    Reads reads_ = Reads::asTheyCome;
    Clock::time_point until_ = Clock::time_point::max();
    std::string timedOut_;
    std::function<bool(NativeSocket)>* connected_ = nullptr;
    MYSQL* readsOf_ = nullptr;
    AskedMethod* readsTo_ = nullptr;
    const Exchange* replaced_;
};

// The library's IO-wait hook: its waits end by the deadline of the exchange
// under way, or by the library's own time-out if that comes first.
int waitWithinPhase(my_socket socket, my_bool forReading, int timeoutMs);
