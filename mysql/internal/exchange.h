#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <mysql.h>

#include "common/handles.h"
#include "common/result.h"
#include "mysql/connect_str.h"
#include "mysql/internal/client_options.h"
#include "net/socket.h"

using ResultSet = std::unique_ptr<MYSQL_RES, Releaser<mysql_free_result>>;

// Every session makes the library's blocking calls. Where a call must end by
// a deadline, the library's waits come back to its IO-wait hook
// (waitWithinPhase), which holds them to that deadline: on POSIX each read
// and write of the library asks the socket without waiting and then waits in
// the hook; the reads and writes of its TLS layer, which block, are cut into
// short slices (boundBlockingCalls), after which the library waits in the
// hook again. On Windows every read and write blocks, and each call's own
// time-outs end it by the deadline.
//
// A connect that completes at once (a Unix socket's) never reaches the hook:
// the library goes straight on to read the greeting. So what the kit settles
// before the library answers the greeting is settled from the read hook,
// which sees each block the library reads before the library takes it in.

Clock::time_point after(std::chrono::nanoseconds limit);

// "5 s", or "1500 ms" for a limit of no whole seconds.
std::string limitText(std::chrono::nanoseconds limit);

// How an exchange without a deadline takes what the server sends: as soon as
// each part has come, or gathered (a batch, whose results come one per
// statement as the server finishes each: waking for every one of them would
// cost the client as much as sending the statements one by one did).
enum class Reads { asTheyCome, gathered };

// What follows a session's opening from inside the library's calls.
class OpeningFollower {
public:
    // The connection is made: the library waited for it, or it waits for the
    // first time since it was made at once. Called again at each later wait;
    // false ends the wait as failed.
    virtual bool connected(NativeSocket socket) = 0;
    // A block of bytes the library read for the session.
    virtual void arrived(std::string_view bytes) = 0;

protected:
    ~OpeningFollower() = default;
};

// One exchange with the server: a session's opening (connection, greeting,
// login and set-up), a ping, a statement, a batch. The exchange owns its
// time: the deadline, and the bound that the library's calls and their waits
// are held to. It is made where the exchange
// starts and handed down to every call that belongs to it, and every library
// call that can wait on the session's socket goes through it.
//
// Statements and batches are exchanges without a deadline: they may run as
// long as they need, each read and write held only to the library's own
// time-outs. An opening and a ping end by their deadline, whatever the
// server does: a call still running at the deadline fails, and the exchange
// then fails with its time-out text (Failure::Kind::timedOut), leaving the
// session broken.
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
//   every block that any session reads. The reads it follows happen inside
//   the opening exchange's calls, so it asks the same thread-local.
// Both hooks live in exchange.cpp, the one file that reads the thread-local.
class Exchange {
public:
    // An exchange without a deadline (a statement, a batch).
    explicit Exchange(Reads reads = Reads::asTheyCome);
    // An exchange that must end by 'until'; 'timedOut' is its failure then.
    Exchange(Clock::time_point until, std::string timedOut);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    Reads reads() const { return reads_; }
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
    // As mysql_real_connect with the connect string's login, while
    // 'follower' follows the opening (see OpeningFollower); false when the
    // connect failed, the library's error then saying why, unless the
    // follower knows better. Fails without trying when the read hook could
    // not be added (readsFollowed).
    bool connect(MYSQL* m, const ConnectConfig& c, const Endpoint& to, unsigned long flags,
                 OpeningFollower& follower);

    // A host name looked up by the deadline, which the failure names as the
    // limit it was set from.
    Error lookUp(const std::string& host, std::chrono::seconds limit) const;
    // From now on the library's blocking reads and writes on the socket of
    // session 'm' end by the deadline, until releaseBlockingCalls holds them
    // to the session's own time-outs again.
    void boundBlockingCalls(MYSQL* m, NativeSocket socket) const;
    void releaseBlockingCalls(MYSQL* m, NativeSocket socket) const;
    // The session's own time-outs for each single read and write, as they
    // were when its calls were bounded; none before.
    const CallLimits& ownLimits() const { return own_; }

    // The exchange under way on this thread; none between exchanges. The
    // library's two hooks, both in exchange.cpp, read it there.
    static const Exchange* current();
    // The read hook is added once for the process, by the first connect. A
    // connect without it fails with this.
    static const Error& readsFollowed();
    // What follows the opening of session 'm' in this exchange; none when
    // nothing does.
    OpeningFollower* follower(MYSQL* m) const;
    OpeningFollower* follower() const { return follower_; }

private:
    bool bounded() const { return until_ != Clock::time_point::max(); }
    template <typename Call>
    bool within(MYSQL* m, Call call) const;

    Reads reads_ = Reads::asTheyCome;
    Clock::time_point until_ = Clock::time_point::max();
    std::string timedOut_;
    mutable CallLimits own_;
    MYSQL* followed_ = nullptr;
    OpeningFollower* follower_ = nullptr;
    const Exchange* replaced_;
};

// The library's IO-wait hook: its waits end by the deadline of the exchange
// under way, or by the library's own time-out if that comes first.
int waitWithinPhase(my_socket socket, my_bool forReading, int timeoutMs);
