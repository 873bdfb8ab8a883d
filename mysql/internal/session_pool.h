#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include <errmsg.h>
#include <mysql.h>

#include "mysql/connect_str.h"
#include "mysql/internal/open_session.h"

// What a call left of the session it used.
enum class Left {
    reusable,
    unsent,  // the server was gone before the call went out: it may run on another
    broken,  // lost, or left mid-exchange: the session is dropped
};

// From the library's error code that a failed call ended with.
inline Left leftBy(unsigned int code) {
    if (code == CR_SERVER_GONE_ERROR)
        return Left::unsent;
    if (code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED)
        return Left::broken;
    return Left::reusable;
}

// A call's outcome, and what it left of its session, which the pool needs
// and the handle's caller never sees.
template <typename T>
struct Used {
    T outcome;
    Left session = Left::reusable;
};

// The sessions of one connect string. Statements issued one after another
// reuse the session handed back last, with no reset in between.
class SessionPool {
public:
    SessionPool(ConnectConfig config, std::chrono::seconds ioTimeout);
    SessionPool(const SessionPool&) = delete;  // the endpoint points into the config
    SessionPool& operator=(const SessionPool&) = delete;

    const ConnectConfig& config() const { return config_; }

    // Runs 'use' on a session, pooled or new, and keeps the session for the
    // next call unless 'use' left it broken.
    template <typename Use>
    auto withSession(Use use) -> decltype(use(nullptr).outcome);

    // Ends every idle session; the client says goodbye to the server first.
    void close() { idle_.clear(); }

private:
    // A session found broken before a statement could be sent on it (the
    // peer let go of it while it was idle, or the send failed) is replaced,
    // up to this many attempts in all; the last one always runs on a new
    // session.
    static constexpr int maxAttempts = 3;
    static constexpr std::size_t maxIdleSessions = 2;

    static bool peerLetGo(MYSQL* session);
    void handBack(Session session);

    ConnectConfig config_;
    Result<Endpoint> endpoint_;
    std::chrono::seconds ioTimeout_;
    std::vector<Session> idle_;
};

template <typename Use>
auto SessionPool::withSession(Use use) -> decltype(use(nullptr).outcome) {
    for (int attempt = 1;; ++attempt) {
        Session session;
        if (attempt < maxAttempts && !idle_.empty()) {
            session = std::move(idle_.back());
            idle_.pop_back();
            if (peerLetGo(session.get()))
                continue;
        } else {
            Result<Session> opened = openSession(config_, endpoint_, ioTimeout_);
            if (!opened)
                return opened.failure();
            session = std::move(*opened);
        }
        auto used = use(session.get());
        if (used.session == Left::unsent && attempt < maxAttempts)
            continue;
        if (used.session == Left::reusable)
            handBack(std::move(session));
        return std::move(used.outcome);
    }
}
