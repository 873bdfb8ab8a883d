#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

// The fixed text that stands wherever a password would appear in output: in
// a connect string, a Redis URL, a command line or a progress line.
inline constexpr std::string_view secretMask = "******";

enum class TlsMode { off, verifyFull, skipVerify, preferred };

// A parsed MySQL connect string:
// [user[:password]@][protocol[(address)]]/[database][?name=value[&name=value...]]
// Only what the client acts on is kept. parseTime, columnsWithAlias,
// checkConnLiveness, rejectReadOnly, loc and timeTruncate are validated and
// then have no effect (acceptedWithoutEffect).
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
    bool clientFoundRows = false;
    bool interpolateParams = false;
    bool multiStatements = false;

    std::string collation = "utf8mb4_general_ci";
    bool collationGiven = false;
    std::vector<std::pair<std::string, std::string>> connectionAttributes;
    std::int64_t maxAllowedPacket = 64 << 20;
    std::chrono::nanoseconds timeout{0};
    std::chrono::nanoseconds readTimeout{0};
    std::chrono::nanoseconds writeTimeout{0};
    TlsMode tls = TlsMode::off;

    // Names from the "charset" parameter, tried in order with SET NAMES.
    std::vector<std::string> charsets;
    // Every other parameter the client does not know, sent with one SET after
    // the login. A later piece of the same name replaces the earlier value.
    std::vector<std::pair<std::string, std::string>> sessionSettings;
};

// The parameters that are checked and then have no effect on the session.
extern const std::vector<std::string_view> acceptedWithoutEffect;

// Says whether a "loc" value names a time zone: nothing when it does, else why.
using TimeZoneCheck = std::function<Error(std::string_view name)>;

// Looks the name up in the system's zone database.
Error systemTimeZone(std::string_view name);

// Parses the text; no server is contacted and no file is read (the zone
// check is the caller's).
Result<ConnectConfig> parseConnectStr(std::string_view text,
                                      const TimeZoneCheck& checkZone = systemTimeZone);

// The connect string with its password field replaced by the secret mask.
std::string maskConnectStr(std::string_view text);

// A refusal of the connect string, with the secret mask over whatever in it
// repeats the part that maskConnectStr masks: as written, %q-quoted or
// percent-decoded. Where a "/" inside the password was taken for the
// database's, the refusal may quote a piece of the password as the protocol,
// the database name or a parameter; its wording stays as it is.
std::string maskConnectError(std::string_view connectStr, std::string_view error);

// "%41" -> "A"; with plusIsSpace, "+" -> " " as in a URL query.
Result<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The byte that the escape at 'at' stands for ("%41": "A"); nothing where
// no "%" and two hexadecimal digits start there.
std::optional<char> escapedByte(std::string_view text, std::size_t at);
