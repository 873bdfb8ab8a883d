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
    if (Error sent = opening.send(m, sql); sent.failed())
        return sent;
    return drainResults(m, Drain::all, opening);
}

Error adoptServerPacketLimit(MYSQL* m, const Exchange& opening) {
    if (Error sent = opening.send(m, "SELECT @@max_allowed_packet"); sent.failed())
        return sent;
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

// The first of the connect string's character sets that the server takes;
// where it takes none, the refusal of the last.
Error applyCharsets(MYSQL* m, const Exchange& opening, const ConnectConfig& c) {
    Error applied;
    for (const std::string& charset : c.charsets) {
        std::string sql = "SET NAMES " + charset;
        if (c.collationGiven)
            sql += " COLLATE " + c.collation;
        applied = run(m, opening, sql);
        if (applied.ok())
            return applied;
    }
    return applied;
}

// The character sets to try, then one SET for the other session settings.
Error applySessionSettings(MYSQL* m, const Exchange& opening, const ConnectConfig& c,
                           const MARIADB_CHARSET_INFO& collation) {
    if (!c.charsets.empty()) {
        if (Error applied = applyCharsets(m, opening, c); applied.failed())
            return applied;
    } else if (sessionCollation(m) != collation.nr) {
        // The login can only announce a character set's first collation.
        if (Error collated = run(m, opening, fmt::format("SET NAMES {} COLLATE {}", collation.csname, c.collation)); collated.failed())
            return collated;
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

Result<Session> openSession(const ConnectConfig& c, const Result<Endpoint>& endpoint,
                            std::chrono::seconds ioTimeout) {
    const MARIADB_CHARSET_INFO* collation = findCollation(c.collation);
    if (collation == nullptr)
        return Failure{fmt::format("unknown collation: {}", quoted(c.collation))};
    if (!endpoint)
        return Failure{endpoint.error()};
    Session session(mysql_init(nullptr));
    if (!session)
        return Failure{"out of memory"};
    MYSQL* m = session.get();
    applyOptions(m, c, *endpoint, *collation, ioTimeout);

    // The login moves the opening's deadline; the set-up statements share it.
    Exchange opening(connectDeadline(c), std::string());
    if (Error loggedIn = logIn(m, c, *endpoint, opening, clientFlags(c)); loggedIn.failed())
        return loggedIn.failure();
    keepAlive(mysql_get_socket(m));
    if (c.maxAllowedPacket <= 0)
        if (Error adopted = adoptServerPacketLimit(m, opening); adopted.failed())
            return adopted.failure();
    if (Error applied = applySessionSettings(m, opening, c, *collation); applied.failed())
        return applied.failure();
    return session;
}
