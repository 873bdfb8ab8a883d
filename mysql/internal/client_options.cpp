/*
 * Translates a ConnectConfig into what the MySQL client library needs before it connects.
 * endpointOf works out where to connect, applyOptions sets the handle's options, and clientFlags
 * builds the capability bits for the connect call. One table of login methods serves both
 * knownMethod and allowedMethods. The options have to be set before connecting, because the
 * library uses them during the login.
 */
#include "mysql/internal/client_options.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "mysql/internal/exchange.h"
#include "net/address.h"
#include "net/socket.h"

namespace {

// Ties a method's name to the ConnectConfig flag that permits it, as a member pointer, so one loop
// can test them all.
struct LoginMethod {
    std::string_view name;
    bool ConnectConfig::*allowedBy;  // none: always allowed
};

constexpr std::array<LoginMethod, 6> loginMethods{{
    {"caching_sha2_password", nullptr},
    {"sha256_password", nullptr},
    {"client_ed25519", nullptr},
    {"mysql_native_password", &ConnectConfig::allowNativePasswords},
    {"mysql_clear_password", &ConnectConfig::allowCleartextPasswords},
    {"mysql_old_password", &ConnectConfig::allowOldPasswords},
}};

// Rounds up, so 500 ms becomes 1 and not 0, which applyTimeouts would take for no limit. Values
// beyond 32 bits are capped.
unsigned int wholeSeconds(std::chrono::nanoseconds duration) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
    return static_cast<unsigned int>(std::min<std::int64_t>(seconds, 0xFFFFFFFF));
}

void applyTimeouts(MYSQL* m, const ConnectConfig& c, std::chrono::seconds ioTimeout) {
    // The connect time-out is the kit's own (Login); the library would only
    // bound each attempt's wait with it.
    mysql_optionsv(m, MARIADB_OPT_IO_WAIT, waitWithinPhase);
    // A time-out from the connect string wins over ioTimeout. When both are zero the result is 0
    // and the option below is left unset.
    const auto ioLimit = [&](std::chrono::nanoseconds configured) {
        return configured.count() > 0 ? wholeSeconds(configured)
                                       : static_cast<unsigned int>(ioTimeout.count());
    };
    if (unsigned int seconds = ioLimit(c.readTimeout))
        mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &seconds);
    if (unsigned int seconds = ioLimit(c.writeTimeout))
        mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
}

void applyTls(MYSQL* m, const ConnectConfig& c) {
    if (c.tls == TlsMode::off)
        return;
    my_bool verify = c.tls == TlsMode::verifyFull;
    // Plaintext is acceptable under preferred or with the fallback flag. So skipVerify without the
    // fallback gives verify 0 and enforce 1: TLS is required, but the certificate is not checked.
    my_bool enforce = !(c.tls == TlsMode::preferred || c.allowFallbackToPlaintext);
    mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (enforce)
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
}

}  // namespace

// Tells whether the table holds the name at all, even if the configuration forbids the method.
bool knownMethod(std::string_view name) {
    for (const LoginMethod& method : loginMethods)
        if (name == method.name)
            return true;
    return false;
}

// Builds a comma-separated list in table order. With the default flags it is
// caching_sha2_password,sha256_password,client_ed25519,mysql_native_password.
std::string allowedMethods(const ConnectConfig& c) {
    std::string methods;
    for (const LoginMethod& method : loginMethods) {
        if (method.allowedBy != nullptr && !(c.*method.allowedBy))
            continue;
        if (!methods.empty())
            methods += ',';
        methods += method.name;
    }
    return methods;
}

// The client's table is searched by number, since its look-up by name knows
// character sets only. "utf8_" collations go by their "utf8mb3_" names there.
const MARIADB_CHARSET_INFO* findCollation(std::string_view name) {
    // Turns utf8_general_ci into utf8mb3_general_ci. Names starting with utf8mb4_ do not match the
    // prefix, so their alias stays empty.
    std::string alias;
    if (name.starts_with("utf8_"))
        alias = "utf8mb3_" + std::string(name.substr(5));
    // Collation numbers have gaps, hence the null test. A name that matches nothing gives nullptr,
    // which the caller must handle before applyOptions takes a reference.
    for (unsigned int nr = 1; nr < 4096; ++nr) {
        const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(nr);
        if (info != nullptr && info->name != nullptr && (name == info->name || alias == info->name))
            return info;
    }
    return nullptr;
}

// Accepts the networks unix and tcp and refuses others with a dial message. Nothing is contacted
// here.
Result<Endpoint> endpointOf(const ConnectConfig& c) {
    Endpoint endpoint;
    if (c.net == "unix") {
        if (!unixSocketsAvailable())
            return Failure{fmt::format("dial unix {}: Unix sockets are not supported on Windows, "
                                       "use tcp(host:port)", c.addr)};
        endpoint.host = "localhost";
        endpoint.socketPath = c.addr.c_str();
        endpoint.protocol = MYSQL_PROTOCOL_SOCKET;
        return endpoint;
    }
    if (c.net != "tcp")
        return Failure{fmt::format("dial {}: unknown network {}", c.net, c.net)};
    Result<DialAddress> address = dialAddress(c.addr);
    if (!address)
        return Failure{address.error()};
    // An address without a host means the local machine.
    endpoint.host = address->host.empty() ? "localhost" : address->host;
    endpoint.port = address->port;
    return endpoint;
}

void applyOptions(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint,
                  const MARIADB_CHARSET_INFO& collation, std::chrono::seconds ioTimeout) {
    // This passes the character set alone, such as utf8mb4 for utf8mb4_general_ci, and not the
    // collation.
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, collation.csname);
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &endpoint.protocol);
    applyTimeouts(m, c, ioTimeout);
    applyTls(m, c);
    my_bool cleartext = c.allowCleartextPasswords;
    mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext);
    std::string methods = allowedMethods(c);
    // The library refuses to log in with a method that is not on this list.
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, methods.c_str());
    // The library reads this option through an unsigned int pointer, so the bool is widened first.
    unsigned int localInfile = c.allowAllFiles;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    for (const auto& [name, value] : c.connectionAttributes)
        mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, name.c_str(), value.c_str());
    // Zero or a negative value leaves the library's own limit in place.
    if (c.maxAllowedPacket > 0) {
        unsigned long packet = static_cast<unsigned long>(c.maxAllowedPacket);
        mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
    }
}

unsigned long clientFlags(const ConnectConfig& c) {
    unsigned long flags = 0;
    if (c.multiStatements)
        flags |= CLIENT_MULTI_STATEMENTS;
    // With this flag the server counts the rows an UPDATE matched, not just those it changed.
    if (c.clientFoundRows)
        flags |= CLIENT_FOUND_ROWS;
    return flags;
}
