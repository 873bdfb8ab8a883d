#include "mysql/internal/open_session.h"

#include <cstdlib>

#include <fmt/format.h>

#include "common/text.h"
#include "mysql/internal/login.h"
#include "mysql/internal/results.h"
#include "mysql/internal/exchange.h"
#include "mysql/internal/error_text.h"
#include "mysql/internal/client_options.h"
#include "net/socket.h"

namespace {

// The collation the session's login announced, by number.
unsigned int sessionCollation(MYSQL* m) {
    MY_CHARSET_INFO info{};
    mysql_get_character_set_info(m, &info);
    return info.number;
}

// A set-up statement, its results read and discarded.
Error run(MYSQL* m, const Exchange& opening, const std::string& sql) {
    if (Error error = opening.send(m, sql); !error)
        return error;
    return drainResults(m, Drain::all, opening);
}

Error adoptServerPacketLimit(MYSQL* m, const Exchange& opening) {
    if (Error error = opening.send(m, "SELECT @@max_allowed_packet"); !error)
        return error;
    Result<ResultSet> rows = storeResult(m, opening);
    if (!rows)
        return rows.failure();
    MYSQL_ROW row = *rows ? mysql_fetch_row(rows->get()) : nullptr;
    if (row == nullptr || row[0] == nullptr)
        return sessionError(m);
    unsigned long size = std::strtoul(row[0], nullptr, 10);
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &size);
    return {};
}

// The first of the connect string's character sets that the server takes.
Error applyCharsets(MYSQL* m, const Exchange& opening, const ConnectConfig& c) {
    Error error;
    for (const std::string& charset : c.charsets) {
        std::string sql = "SET NAMES " + charset;
        if (c.collationGiven)
            sql += " COLLATE " + c.collation;
        if ((error = run(m, opening, sql)))
            break;
    }
    return error;
}

// The character sets to try, then one SET for the other session settings.
Error applySessionSettings(MYSQL* m, const Exchange& opening, const ConnectConfig& c,
                           const MARIADB_CHARSET_INFO& collation) {
    if (!c.charsets.empty()) {
        if (Error error = applyCharsets(m, opening, c); !error)
            return error;
    } else if (sessionCollation(m) != collation.nr) {
        // The login can only announce a character set's first collation.
        if (Error error = run(m, opening, fmt::format("SET NAMES {} COLLATE {}", collation.csname, c.collation)); !error)
            return error;
    }
    if (c.sessionSettings.empty())
        return {};
    std::string sql = "SET ";
    for (const auto& [name, value] : c.sessionSettings) {
        if (sql.size() > 4)
            sql += ", ";
        sql += name + " = " + value;
    }
    return run(m, opening, sql);
}

}  // namespace

Result<Session> openSession(const ConnectConfig& c, CallMode mode, std::chrono::seconds ioTimeout) {
    const MARIADB_CHARSET_INFO* collation = findCollation(c.collation);
    if (collation == nullptr)
        return Failure{fmt::format("unknown collation: {}", quoted(c.collation))};
    Result<Endpoint> endpoint = endpointOf(c);
    if (!endpoint)
        return Failure{endpoint.error()};
    Session session(mysql_init(nullptr));
    if (!session)
        return Failure{"out of memory"};
    MYSQL* m = session.get();
    applyOptions(m, c, *endpoint, *collation, ioTimeout);

    // The login sets the opening's deadline; the set-up statements share it.
    Exchange opening(mode);
    Login login(m, c, *endpoint, opening);
    if (Error loggedIn = login.run(clientFlags(c)); !loggedIn)
        return loggedIn.failure();
    keepAlive(mysql_get_socket(m));
    Error setUp;
    if (c.maxAllowedPacket <= 0)
        setUp = adoptServerPacketLimit(m, opening);
    if (setUp)
        setUp = applySessionSettings(m, opening, c, *collation);
    if (!setUp)
        return setUp.failure();
    return session;
}
