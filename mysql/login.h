#pragma once

#include <optional>
#include <string>

#include <mysql.h>

#include "common/result.h"
#include "mysql/connect_str.h"
#include "mysql/handshake.h"
#include "mysql/session_io.h"
#include "mysql/session_options.h"
#include "net/connection.h"

// The refusal of a login method the connect string does not allow, naming the
// method the server asked for; where the login's packets could not be
// followed (its hook failed), the refusal says so instead.
std::string refusedMethod(const std::optional<std::string>& asked, const Error& unfollowed);

// One session's network connection, greeting and login, driven through the
// library's non-blocking calls (its blocking ones in CallMode::blocking):
// the kit owns the time limits (the connect time-out, then phaseLimit), and
// it reads the server's first packets before the library answers them.
class Login {
public:
    Login(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint, CallMode mode)
        : m_(m), c_(c), endpoint_(endpoint), mode_(mode) {}

    Error run(unsigned long flags);

    // The login's deadline, which the session's set-up statements share.
    Clock::time_point deadline() const { return until_; }

    std::string timedOut() const;

private:
    Error runBlocking(unsigned long flags, const char* database);
    std::string where() const;
    Error beginLogin(NativeSocket socket);
    void settle(TlsOffer offer, const std::string& method);
    std::string refusal() const;

    MYSQL* m_;
    const ConnectConfig& c_;
    const Endpoint& endpoint_;
    CallMode mode_;
    Clock::time_point until_;
    bool loggingIn_ = false;
    AskedMethod asked_;
};
