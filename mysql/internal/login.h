#pragma once

#include <optional>
#include <string>

#include <mysql.h>

#include "common/result.h"
#include "mysql/connect_str.h"
#include "mysql/internal/login_packets.h"
#include "mysql/internal/exchange.h"
#include "mysql/internal/deadline_calls.h"
#include "mysql/internal/client_options.h"
#include "net/connection.h"

// The refusal of a login method the connect string does not allow, naming the
// method the server asked for; where the login's packets could not be
// followed (its hook failed), the refusal says so instead.
std::string refusedMethod(const std::optional<std::string>& asked, const Error& followed);

// One session's network connection, greeting and login, driven through the
// library's non-blocking calls (its blocking ones in the exchange's mode),
// as the first part of the session's opening exchange: it sets that
// exchange's deadline (the connect time-out, then phaseLimit from the
// connection on, which the set-up statements share), and it reads the
// server's first packets before the library answers them.
class Login {
public:
    Login(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint, Exchange& opening)
        : m_(m), c_(c), endpoint_(endpoint), opening_(opening) {}

    Error run(unsigned long flags);

private:
    std::string timedOut() const;
    Error runBlocking(unsigned long flags, const char* database);
    std::string where() const;
    Error beginLogin(NativeSocket socket);
    Error settle(TlsOffer offer, const std::string& method);
    std::string refusal() const;

    MYSQL* m_;
    const ConnectConfig& c_;
    const Endpoint& endpoint_;
    Exchange& opening_;
    bool loggingIn_ = false;
    AskedMethod asked_;
};
