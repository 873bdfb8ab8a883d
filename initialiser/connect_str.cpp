/*
 * Parses a MySQL connection string, user:password@net(addr)/dbname?name=value&..., into a
 * ConnectConfig. parseConnectStr cuts the text at its last slash, fills in the parts, hands the
 * parameters to applyParam in their order, and then sets defaults and makes the checks that need
 * the finished config. Parsers that fill a config or field return the error text, with nullopt for
 * success; those that return a value give nullopt on failure and explain it through their error
 * argument. splitHostPort and dialAddress break up the address for connecting, and maskConnectStr
 * hides the password for display.
 */
#include "initialiser/connect_str.h"

#include <array>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "common/console.h"
#include "common/text.h"

namespace {

using namespace std::chrono_literals;

// Other spellings, such as "yes" or "tRUE", give nullopt. The tls parameter relies on that to go
// on to its own words.
std::optional<bool> readBool(std::string_view value) {
    if (value == "1" || value == "true" || value == "TRUE" || value == "True")
        return true;
    if (value == "0" || value == "false" || value == "FALSE" || value == "False")
        return false;
    return std::nullopt;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The character must have passed isHex; nothing is checked again here.
int hexValue(char c) {
    if (c <= '9')
        return c - '0';
    // Setting bit 0x20 makes an ASCII letter lower case: 'F' becomes 'f', 5 past 'a', which gives
    // 15.
    return (c | 0x20) - 'a' + 10;
}

// The pieces are views into the text, which must outlive them. Empty pieces are kept: "a,,b" gives
// three, and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

// Time-zone names are checked against the system's zone database only; the
// kit itself reads no date or time values.
std::optional<std::string> checkTimeZone(std::string_view name) {
    if (name.empty() || name == "UTC" || name == "Local")
        return std::nullopt;
    // The name is appended to the directories below, and an absolute name or one with ".." could
    // point outside them.
    if (name.front() == '/' || name.front() == '\\' || name.find("..") != std::string_view::npos)
        return "invalid location name";
    for (const char* dir : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/",
                            "/etc/zoneinfo/"}) {
        // With an error code the check does not throw, and a directory that does not exist just
        // counts as no match. A region folder such as Europe is no regular file and so no zone.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::string(dir) + std::string(name), ignored))
            return std::nullopt;
    }
    return fmt::format("unknown time zone {}", name);
}

// In character sets such as gbk the second byte of a character can be 0x5C, the backslash.
// Escaping done on the client can then be swallowed by the byte before it, which matters when
// parameters are written into the SQL text.
bool isUnsafeCollation(std::string_view name) {
    static constexpr std::array<std::string_view, 12> unsafe = {
        "big5_chinese_ci", "sjis_japanese_ci", "gbk_chinese_ci",    "big5_bin",
        "gb2312_bin",      "gbk_bin",          "sjis_bin",          "cp932_japanese_ci",
        "cp932_bin",       "gb18030_chinese_ci", "gb18030_bin",     "gb18030_unicode_520_ci"};
    for (std::string_view u : unsafe)
        if (u == name)
            return true;
    return false;
}

// The field keeps its value when the text is no bool.
std::optional<std::string> setBool(std::string_view value, bool& field) {
    std::optional<bool> parsed = readBool(value);
    if (!parsed)
        return fmt::format("invalid bool value: {}", value);
    field = *parsed;
    return std::nullopt;
}

std::optional<std::string> setDuration(std::string_view value, std::chrono::nanoseconds& field) {
    std::string error;
    std::optional<std::chrono::nanoseconds> parsed = parseDuration(value, error);
    if (!parsed)
        return error;
    field = *parsed;
    return std::nullopt;
}

// A repeated name keeps its first position and takes the last value: a=1, b=2, a=3 ends as a=3,
// b=2.
void setSessionSetting(ConnectConfig& config, std::string_view name, std::string value) {
    for (auto& [existing, existingValue] : config.sessionSettings) {
        if (existing == name) {
            existingValue = std::move(value);
            return;
        }
    }
    config.sessionSettings.emplace_back(std::string(name), std::move(value));
}

// Applies one name=value pair. The value arrives still percent-encoded, and the branches that need
// it decoded do so themselves. A repeated parameter overrides what the earlier one set.
std::optional<std::string> applyParam(ConnectConfig& config, std::string_view name,
                                      std::string_view value) {
    // Maps each name to the member it sets, so another plain switch needs just a line here. The
    // keys are literals, which live as long as the static map.
    static const std::map<std::string_view, bool ConnectConfig::*, std::less<>> bools = {
        {"allowAllFiles", &ConnectConfig::allowAllFiles},
        {"allowCleartextPasswords", &ConnectConfig::allowCleartextPasswords},
        {"allowFallbackToPlaintext", &ConnectConfig::allowFallbackToPlaintext},
        {"allowNativePasswords", &ConnectConfig::allowNativePasswords},
        {"allowOldPasswords", &ConnectConfig::allowOldPasswords},
        {"checkConnLiveness", &ConnectConfig::checkConnLiveness},
        {"clientFoundRows", &ConnectConfig::clientFoundRows},
        {"columnsWithAlias", &ConnectConfig::columnsWithAlias},
        {"interpolateParams", &ConnectConfig::interpolateParams},
        {"multiStatements", &ConnectConfig::multiStatements},
        {"parseTime", &ConnectConfig::parseTime},
        {"rejectReadOnly", &ConnectConfig::rejectReadOnly},
    };
    std::string error;
    if (auto found = bools.find(name); found != bools.end())
        return setBool(value, config.*(found->second));
    if (name == "collation") {
        config.collation = value;
        // Records that the collation came from the text and is not the default.
        config.collationGiven = true;
    } else if (name == "compress") {
        // Refused whatever the value, "false" included.
        return "compression not implemented yet";
    } else if (name == "connectionAttributes") {
        // Decoded before the split, so an encoded comma, %2C, separates pairs as well.
        std::optional<std::string> decoded = percentDecode(value, true, error);
        if (!decoded)
            return fmt::format("invalid connectionAttributes value: {}", error);
        config.connectionAttributes.clear();
        for (std::string_view pair : split(*decoded, ',')) {
            // The first colon splits the pair: "k:a:b" gives k the value "a:b". A piece without a
            // colon is dropped.
            std::size_t colon = pair.find(':');
            if (colon != std::string_view::npos)
                config.connectionAttributes.emplace_back(pair.substr(0, colon), pair.substr(colon + 1));
        }
    } else if (name == "loc") {
        std::optional<std::string> decoded = percentDecode(value, true, error);
        if (!decoded)
            return error;
        if (std::optional<std::string> zoneError = checkTimeZone(*decoded))
            return zoneError;
        // An empty name passes the zone check and stands for UTC.
        config.loc = decoded->empty() ? "UTC" : *decoded;
    } else if (name == "maxAllowedPacket") {
        ParsedInt parsed = parseDecimal(value);
        if (parsed.error != NumberError::none)
            return fmt::format("invalid maxAllowedPacket value: parsing {}: {}", quoted(value),
                               numberErrorText(parsed.error));
        config.maxAllowedPacket = parsed.value;
    } else if (name == "readTimeout") {
        return setDuration(value, config.readTimeout);
    } else if (name == "writeTimeout") {
        return setDuration(value, config.writeTimeout);
    } else if (name == "timeout") {
        return setDuration(value, config.timeout);
    } else if (name == "timeTruncate") {
        if (std::optional<std::string> durationError = setDuration(value, config.timeTruncate))
            return fmt::format("invalid timeTruncate value: {}, error: {}", value, *durationError);
    } else if (name == "serverPubKey") {
        std::optional<std::string> decoded = percentDecode(value, true, error);
        if (!decoded)
            return fmt::format("invalid value for server pub key name: {}", error);
        // Stored even when empty. parseConnectStr refuses any key name at its end, once the other
        // parameters have been read.
        config.serverPubKey = std::move(*decoded);
    } else if (name == "tls") {
        std::optional<bool> enabled = readBool(value);
        std::string lower(value);
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
        // Forgets a name from an earlier tls parameter, so tls=foo&tls=true ends as verifyFull and
        // not as an unknown name.
        config.tlsConfigName.clear();
        if (enabled) {
            config.tls = *enabled ? TlsMode::verifyFull : TlsMode::off;
        } else if (lower == "skip-verify") {
            config.tls = TlsMode::skipVerify;
        } else if (lower == "preferred") {
            config.tls = TlsMode::preferred;
        } else {
            std::optional<std::string> decoded = percentDecode(value, true, error);
            if (!decoded)
                return fmt::format("invalid value for TLS config name: {}", error);
            // Any other word is kept as a name, which parseConnectStr refuses after the last
            // parameter. An empty value leaves no name behind, so "tls=" simply means off.
            config.tls = TlsMode::off;
            config.tlsConfigName = std::move(*decoded);
            return std::nullopt;
        }
    } else if (name == "strict") {
        return "the strict parameter is no longer supported; set sql_mode instead";
    } else {
        // A name not listed above is no error: apart from charset it becomes a session setting
        // with its decoded value.
        std::optional<std::string> decoded = percentDecode(value, true, error);
        if (!decoded)
            return error;
        if (name == "charset") {
            config.charsets.clear();
            for (std::string_view charset : split(*decoded, ','))
                config.charsets.emplace_back(charset);
        } else {
            setSessionSetting(config, name, std::move(*decoded));
        }
    }
    return std::nullopt;
}

}  // namespace

// Reads an optional sign and then number and unit pairs, which are added up in nanoseconds:
// "1h30m" is 3,600,000,000,000 plus 1,800,000,000,000. On failure error says why and nothing is
// returned.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text, std::string& error) {
    const std::string_view original = text;
    // Sets the error and yields nullopt, so a single return can both report and leave.
    const auto invalid = [&] {
        error = fmt::format("invalid duration {}", quoted(original));
        return std::nullopt;
    };
    static const std::map<std::string_view, std::uint64_t, std::less<>> units = {
        {"ns", 1},
        {"us", 1'000},
        {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
        {"\xCE\xBCs", 1'000},  // U+03BC Greek mu
        {"ms", 1'000'000},
        {"s", 1'000'000'000},
        {"m", 60'000'000'000},
        {"h", 3'600'000'000'000},
    };
    // The magnitude is gathered unsigned, up to 2^63. That is one more than the largest positive
    // count and just what the most negative one needs.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Zero is the one number that may stand without a unit, with or without a sign.
    if (text == "0")
        return std::chrono::nanoseconds{0};
    // Also catches a sign with nothing after it.
    if (text.empty())
        return invalid();
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::uint64_t total = 0;
    while (!text.empty()) {
        if (!(text[0] == '.' || isDigit(text[0])))
            return invalid();
        std::uint64_t whole = 0;
        bool hasWhole = false;
        while (!text.empty() && isDigit(text[0])) {
            // Checked before multiplying so that the product cannot wrap. The largest value let
            // through, 922337203685477580, becomes at most 9223372036854775809 with the next
            // digit, which still fits and is caught by the check below.
            if (whole > (limit - 1) / 10)
                return invalid();
            whole = whole * 10 + static_cast<std::uint64_t>(text[0] - '0');
            if (whole > limit)
                return invalid();
            hasWhole = true;
            text.remove_prefix(1);
        }
        long double fraction = 0;
        long double scale = 1;
        bool hasFraction = false;
        if (!text.empty() && text[0] == '.') {
            text.remove_prefix(1);
            while (!text.empty() && isDigit(text[0])) {
                scale *= 10;
                fraction += static_cast<long double>(text[0] - '0') / scale;
                hasFraction = true;
                text.remove_prefix(1);
            }
        }
        // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
        if (!hasWhole && !hasFraction)
            return invalid();
        std::size_t unitLength = 0;
        // The unit runs up to the next digit or point, whatever it holds, so "1h-5m" looks up "h-"
        // and fails as an unknown unit.
        while (unitLength < text.size() && text[unitLength] != '.' && !isDigit(text[unitLength]))
            ++unitLength;
        // Reached by "1.5", and by "1h30" at its second number.
        if (unitLength == 0) {
            error = fmt::format("missing unit in duration {}", quoted(original));
            return std::nullopt;
        }
        std::string_view unitName = text.substr(0, unitLength);
        text.remove_prefix(unitLength);
        auto unit = units.find(unitName);
        if (unit == units.end()) {
            error = fmt::format("unknown unit {} in duration {}", quoted(unitName), quoted(original));
            return std::nullopt;
        }
        // Dividing the limit avoids a product that could wrap. For hours the quotient is 2562047,
        // so 2562048h is refused.
        if (whole > limit / unit->second)
            return invalid();
        std::uint64_t value = whole * unit->second;
        // The cast cuts off what is below a nanosecond: "1.5ns" counts as 1, "1.5us" as 1500.
        value += static_cast<std::uint64_t>(fraction * static_cast<long double>(unit->second));
        if (value > limit)
            return invalid();
        total += value;
        if (total > limit)
            return invalid();
    }
    if (negative)
        return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
    // Without the minus sign 2^63 itself is one too many.
    if (total > limit - 1)
        return invalid();
    return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

// Parameter values are decoded with plusIsSpace set, the database name without it, so a plus in a
// database name stays a plus.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace,
                                         std::string& error) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text: in "ab%4" the sign is at 2 and 2 + 2 reaches
            // the size, 4, so the escape is refused.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
                error = fmt::format("invalid URL escape {}", quoted(text.substr(i, 3)));
                return std::nullopt;
            }
            // "%2F" gives 2 * 16 + 15 = 47, a slash. This is how a slash gets into a database name
            // or parameter, as parseConnectStr cuts at the last plain one.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns the host without brackets and the port as text: "[::1]:3306" gives "::1" and "3306". The
// port is not checked here; it may be empty or no number.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view addr,
                                                                 std::string& error) {
    const auto fail = [&](std::string_view why) {
        error = fmt::format("address {}: {}", addr, why);
        return std::nullopt;
    };
    std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos)
        return fail("missing port in address");
    std::string_view host;
    std::size_t hostStart = 0;
    std::size_t afterHost = 0;
    // A colon was found, so the address has a first character to look at.
    if (addr[0] == '[') {
        std::size_t end = addr.find(']');
        if (end == std::string_view::npos)
            return fail("missing ']' in address");
        if (end + 1 == addr.size())
            return fail("missing port in address");
        // The last colon must follow the bracket directly. "[::1]3306" has no port, while
        // "[::1]:33:06" has a colon after the bracket that is not the last one.
        if (end + 1 != colon)
            return fail(addr[end + 1] == ':' ? "too many colons in address" : "missing port in address");
        host = addr.substr(1, end - 1);
        hostStart = 1;
        afterHost = end + 1;
    } else {
        host = addr.substr(0, colon);
        // A plain IPv6 address ends up here: without brackets nothing tells its last group from a
        // port.
        if (host.find(':') != std::string_view::npos)
            return fail("too many colons in address");
    }
    // The search begins behind the opening bracket already accepted, if there was one, and the
    // next one at the closing bracket's end, so a stray bracket is found in the port as well.
    if (addr.find('[', hostStart) != std::string_view::npos)
        return fail("unexpected '[' in address");
    if (addr.find(']', afterHost) != std::string_view::npos)
        return fail("unexpected ']' in address");
    return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

std::optional<DialAddress> dialAddress(std::string_view addr, std::string& error) {
    std::optional<std::pair<std::string, std::string>> hostPort = splitHostPort(addr, error);
    if (!hostPort) {
        error = fmt::format("dial tcp: {}", error);
        return std::nullopt;
    }
    ParsedInt port = parseDecimal(hostPort->second);
    // The range makes the cast to 16 bits below lossless and rules out port 0.
    if (port.error != NumberError::none || port.value < 1 || port.value > 65535) {
        error = fmt::format("dial tcp {}: invalid port", addr);
        return std::nullopt;
    }
    return DialAddress{std::move(hostPort->first), static_cast<std::uint16_t>(port.value)};
}

std::optional<std::string> parseConnectStr(std::string_view text, ConnectConfig& config) {
    // Starts from the defaults, so nothing of an earlier parse remains. After an error the config
    // may be partly filled and should not be used.
    config = ConnectConfig{};
    // The last slash separates the database name, so a socket path may hold slashes:
    // "u:p@unix(/tmp/mysql.sock)/db". A slash in a parameter value has to be written %2F.
    std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) {
        // An empty text is accepted and gives the defaults throughout.
        if (!text.empty())
            return "invalid DSN: missing the slash separating the database name";
    } else {
        if (slash > 0) {
            std::string_view left = text.substr(0, slash);
            // The last @ ends the credentials and the first colon splits them, so in
            // "u:p@ss@tcp(h:1)/db" the password is "p@ss". A password may hold both characters, a
            // user name no colon. Neither part is percent-decoded.
            std::size_t at = left.rfind('@');
            std::size_t netStart = 0;
            if (at != std::string_view::npos) {
                std::string_view credentials = left.substr(0, at);
                std::size_t colon = credentials.find(':');
                config.user = credentials.substr(0, colon);
                if (colon != std::string_view::npos)
                    config.password = credentials.substr(colon + 1);
                netStart = at + 1;
            }
            std::string_view netAndAddr = left.substr(netStart);
            std::size_t paren = netAndAddr.find('(');
            if (paren != std::string_view::npos) {
                if (netAndAddr.back() != ')') {
                    // Typical of an unescaped slash: in "u@tcp(h:1)/db?loc=Asia/Tokyo" the cut
                    // falls inside the zone name, so the left side has its closing bracket in the
                    // middle and not at the end.
                    if (netAndAddr.find(')', paren + 1) != std::string_view::npos)
                        return "invalid DSN: did you forget to escape a param value?";
                    return "invalid DSN: network address not terminated (missing closing brace)";
                }
                // The 2 stands for the two brackets: "tcp(h:1)" has 8 characters with the bracket
                // at 3, leaving the 3 characters "h:1".
                config.addr = netAndAddr.substr(paren + 1, netAndAddr.size() - paren - 2);
            }
            // Without a bracket the position is npos and the whole piece is the network name.
            config.net = netAndAddr.substr(0, paren);
        }
        std::string_view right = text.substr(slash + 1);
        std::size_t question = right.find('?');
        std::string_view dbName = right.substr(0, question);
        std::string error;
        std::optional<std::string> decoded = percentDecode(dbName, false, error);
        if (!decoded)
            return fmt::format("invalid dbname {}: {}", quoted(dbName), error);
        config.dbName = std::move(*decoded);
        if (question != std::string_view::npos) {
            for (std::string_view piece : split(right.substr(question + 1), '&')) {
                std::size_t equals = piece.find('=');
                // Pieces without an equals sign are passed over, among them the empty ones that a
                // trailing ? or a double & leaves.
                if (equals == std::string_view::npos)
                    continue;
                if (auto paramError =
                        applyParam(config, piece.substr(0, equals), piece.substr(equals + 1)))
                    return paramError;
            }
        }
    }

    if (config.net.empty())
        config.net = "tcp";
    // The default address depends on the network, so the network has to be settled first.
    if (config.addr.empty()) {
        if (config.net == "tcp")
            config.addr = "127.0.0.1:3306";
        else if (config.net == "unix")
            config.addr = "/tmp/mysql.sock";
        else
            return fmt::format("default addr for network '{}' unknown", config.net);
    } else if (config.net == "tcp") {
        std::string ignored;
        // Here a failed split means the port is missing, so its reason is dropped: "db.local"
        // becomes "db.local:3306", and "::1" gets brackets so that the port can be told apart.
        if (!splitHostPort(config.addr, ignored)) {
            config.addr = config.addr.find(':') != std::string::npos
                              ? fmt::format("[{}]:3306", config.addr)
                              : config.addr + ":3306";
        }
    }
    // Names are judged after the last parameter, since a later tls can replace an earlier one.
    if (!config.tlsConfigName.empty())
        return fmt::format("invalid value / unknown config name: {}", config.tlsConfigName);
    // Needs both values, and the parameters may come in either order, so it cannot be decided in
    // applyParam.
    if (config.interpolateParams && isUnsafeCollation(config.collation))
        return "invalid DSN: interpolateParams can not be used with unsafe collations";
    if (config.serverPubKey)
        return fmt::format("invalid value / unknown server pub key name: {}", *config.serverPubKey);
    return std::nullopt;
}

// Works on the raw text without parsing it, so a string that parseConnectStr refuses can be shown
// too. It cuts at the last slash, last @ and first colon as the parser does: "u:p@tcp(h:1)/db"
// keeps "u:" and everything from the @ on.
std::string maskConnectStr(std::string_view text) {
    std::size_t slash = text.rfind('/');
    std::string_view head = slash == std::string_view::npos ? text : text.substr(0, slash);
    std::size_t at = head.rfind('@');
    // Looks in the whole text when no @ precedes the last slash, as in "u:p/x@tcp", where that
    // slash belongs to the password.
    if (at == std::string_view::npos)
        at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    // The search stops at the @, so the colon before a port is not taken for the start of a
    // password: "u@tcp(h:1)/db" comes back unchanged.
    std::size_t colon = text.substr(0, at).find(':');
    if (colon == std::string_view::npos)
        return std::string(text);
    return fmt::format("{}{}{}", text.substr(0, colon + 1), secretMask, text.substr(at));
}
