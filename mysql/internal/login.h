#pragma once

#include <optional>
#include <string>

#include <mysql.h>

#include "common/result.h"
#include "mysql/connect_str.h"
#include "mysql/internal/client_options.h"
#include "mysql/internal/exchange.h"

// The opening exchange of a session for the connect string: until the
// connection is made it ends by the connect time-out, and a connect that
// runs out of time is the login's own failure. No time-out: no limit.
Clock::time_point connectDeadline(const ConnectConfig& c);

// One session's network connection, greeting and login within the opening
// exchange, through the library's blocking connect. From the connection on,
// the greeting and the login get serverAnswerLimit, which the set-up
// statements that follow share; the server's greeting is read before the
// library answers it.
Error logIn(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint, Exchange& opening,
            unsigned long flags);
