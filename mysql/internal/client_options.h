#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <mysql.h>

#include "common/result.h"
#include "mysql/connect_str.h"

// What the client library is told before a session's login: where it goes,
// the login methods it may answer, and every option that the connect string
// sets.

// The login methods the kit can answer, allowed or not.
bool knownMethod(std::string_view name);

// Those of them the connect string allows, comma-separated, as the client
// library takes its list of permitted methods.
std::string allowedMethods(const ConnectConfig& c);

// Where the client library opens a session.
struct Endpoint {
    std::string host;
    unsigned int port = 0;
    const char* socketPath = nullptr;
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
};

// The collation by name, from the client's own table; none when it knows
// no such collation.
const MARIADB_CHARSET_INFO* findCollation(std::string_view name);

Result<Endpoint> endpointOf(const ConnectConfig& c);

// ioTimeout bounds each read and write where the connect string sets no
// time-out of its own.
void applyOptions(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint,
                  const MARIADB_CHARSET_INFO& collation, std::chrono::seconds ioTimeout);

// The flags the login announces.
unsigned long clientFlags(const ConnectConfig& c);
