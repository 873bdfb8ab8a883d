#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class TlsMode { off, verifyFull, skipVerify, preferred };

// A parsed MySQL connect string:
// [user[:password]@][protocol[(address)]]/[database][?name=value[&name=value...]]
struct ConnectConfig {
    std::string user;
    std::string password;
    std::string net;   // "tcp" after parsing unless the text names another
    std::string addr;  // "host:port" for tcp, a socket path for unix
    std::string dbName;

    bool allowAllFiles = false;
    bool allowCleartextPasswords = false;
    bool allowFallbackToPlaintext = false;
    bool allowNativePasswords = true;
    bool allowOldPasswords = false;
    bool checkConnLiveness = true;
    bool clientFoundRows = false;
    bool columnsWithAlias = false;
    bool interpolateParams = false;
    bool multiStatements = false;
    bool parseTime = false;
    bool rejectReadOnly = false;

    std::string collation = "utf8mb4_general_ci";
    bool collationGiven = false;
    std::vector<std::pair<std::string, std::string>> connectionAttributes;
    std::string loc = "UTC";
    std::int64_t maxAllowedPacket = 64 << 20;
    std::chrono::nanoseconds timeout{0};
    std::chrono::nanoseconds readTimeout{0};
    std::chrono::nanoseconds writeTimeout{0};
    std::chrono::nanoseconds timeTruncate{0};
    TlsMode tls = TlsMode::off;
    // Named TLS configurations and server keys are never registered: a name
    // is kept only to be refused once the address has been checked.
    std::string tlsConfigName;
    std::optional<std::string> serverPubKey;

    // Names from the "charset" parameter, tried in order with SET NAMES.
    std::vector<std::string> charsets;
    // Every other parameter the client does not know, sent with one SET after
    // the login. A later piece of the same name replaces the earlier value.
    std::vector<std::pair<std::string, std::string>> sessionSettings;
};

// Parses the text into config; on a refusal returns its error text.
std::optional<std::string> parseConnectStr(std::string_view text, ConnectConfig& config);

// The connect string with its password field replaced by the secret mask.
std::string maskConnectStr(std::string_view text);

// Helpers of the parser, exposed for their own tests.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text, std::string& error);
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace, std::string& error);

struct DialAddress {
    std::string host;  // without brackets
    std::uint16_t port;
};

// A TCP address to dial: "host:port" or "[host]:port" with a port from 1 to
// 65535. Port 0 is refused too: a client library would read it as its own
// default and reach a server that was never named.
std::optional<DialAddress> dialAddress(std::string_view addr, std::string& error);

// Splits "host:port" or "[host]:port"; the host comes back without brackets.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view addr,
                                                                 std::string& error);
