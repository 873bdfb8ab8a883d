#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <mysql.h>

#include "common/handles.h"
#include "common/result.h"
#include "mysql/internal/deadline_calls.h"

class AskedMethod;

using ResultSet = std::unique_ptr<MYSQL_RES, Releaser<mysql_free_result>>;

// One exchange with the server: a session's opening (connection, greeting,
// login and set-up), a ping, a statement, a batch. The exchange owns its
// time: the deadline, the session's call mode, and the bound that the
// library's blocking calls and its waits are held to. It is made where the
// exchange starts and handed down to every call that belongs to it.
//
// Statements and batches are exchanges without a deadline (Exchange(mode)):
// they may run as long as they need, and their calls are the library's
// blocking ones, each read and write held only to the library's own
// time-outs. runBatch's wait for the next result is one of them. An opening
// and a ping end by their deadline, whatever the server does: each call is
// made in the session's mode through finishCall, and a call still running at
// the deadline fails with the exchange's time-out text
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
class Exchange {
public:
    // An exchange without a deadline (a statement, a batch).
    explicit Exchange(CallMode mode);
    // An exchange that must end by 'until'; 'timedOut' is its failure then.
    Exchange(CallMode mode, Clock::time_point until, std::string timedOut);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    CallMode mode() const { return mode_; }
    Clock::time_point deadline() const { return until_; }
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

    // The exchange under way on this thread; none between exchanges. For
    // the library's hooks only.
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
        FollowReads(Exchange& exchange, MYSQL* m, AskedMethod& asked);
        ~FollowReads();
        FollowReads(const FollowReads&) = delete;
        FollowReads& operator=(const FollowReads&) = delete;

    private:
        Exchange& exchange_;
    };

    // Where the library's reads for 'm' go in this exchange; none when
    // nothing follows them.
    AskedMethod* follower(MYSQL* m) const { return m == readsOf_ ? readsTo_ : nullptr; }
    std::function<bool(NativeSocket)>* connectWatch() const { return connected_; }

private:
    bool bounded() const { return until_ != Clock::time_point::max(); }

    CallMode mode_;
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
