#pragma once

#include <chrono>
#include <memory>

#include <mysql.h>

#include "common/handles.h"
#include "common/result.h"
#include "mysql/connect_str.h"
#include "mysql/internal/client_options.h"
#include "mysql/internal/exchange.h"

// One logged-in server session; closing it says goodbye to the server.
using Session = std::unique_ptr<MYSQL, Releaser<mysql_close>>;

// A new session at the connect string's endpoint (endpointOf, whose failure
// is told after an unknown collation's), logged in and set up as the connect
// string asks (packet size, character set and collation, session
// variables). The greeting, the login and the set-up end within the login's
// limit as a whole; ioTimeout bounds each read and write besides, where the
// connect string sets no time-out of its own.
Result<Session> openSession(const ConnectConfig& c, const Result<Endpoint>& endpoint,
                            std::chrono::seconds ioTimeout);
