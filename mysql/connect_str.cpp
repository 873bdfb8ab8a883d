/*
 * Turns a connection text into a ConnectConfig, or into the first failure met on the way.
 * parseConnectStr cuts the text at its last "/": readLogin takes the left part, and
 * readDatabaseAndParams takes the right one and hands each name=value pair to applyParam, which
 * picks a handler from the table or falls back to setUnknown. They all write into one ParseState,
 * in the order of the text, so a repeated parameter overrides its earlier value. Checks that
 * depend on several fields wait until the whole text is read, because parameters may come in any
 * order.
 */
#include "mysql/connect_str.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "common/text.h"
#include "mysql/internal/duration.h"
#include "net/address.h"

// Each of these names also has an entry in the handler table, which checks the value and then
// drops it, so a malformed value still fails the parse. A parameter that starts or stops taking
// effect must change in both places.
const std::vector<std::string_view> acceptedWithoutEffect = {
    "checkConnLiveness", "columnsWithAlias", "loc", "parseTime", "rejectReadOnly", "timeTruncate"};

namespace {

// What a parse builds up. Named TLS configurations and server keys are never
// registered: a name is kept only to be refused once the address has been
// checked.
struct ParseState {
    ConnectConfig config;
    std::string tlsConfigName;
    // Optional rather than an empty string, so that a key name given as empty still counts as
    // given and is refused.
    std::optional<std::string> serverPubKey;
    // Held by reference, so the caller's check must outlive the parse; the state does not leave
    // parseConnectStr.
    const TimeZoneCheck& checkZone;
};

// Accepts these exact spellings and nothing between them: "tRUE" or "yes" gives no value, which
// setBool turns into a failure and setTls takes as a sign to try its other modes.
std::optional<bool> readBool(std::string_view value) {
    if (value == "1" || value == "true" || value == "TRUE" || value == "True")
        return true;
    if (value == "0" || value == "false" || value == "FALSE" || value == "False")
        return false;
    return std::nullopt;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into the text, which must stay alive while they are used.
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

// In a character set such as gbk the second byte of a character can equal a backslash, so
// parameter values escaped and placed into the statement by the client could be read differently
// by the server. The list matters only together with interpolateParams.
bool isUnsafeCollation(std::string_view name) {
    static constexpr std::array<std::string_view, 12> unsafe = {
        "big5_chinese_ci", "sjis_japanese_ci", "gbk_chinese_ci",    "big5_bin",
        "gb2312_bin",      "gbk_bin",          "sjis_bin",          "cp932_japanese_ci",
        "cp932_bin",       "gb18030_chinese_ci", "gb18030_bin",     "gb18030_unicode_520_ci"};
    return std::find(unsafe.begin(), unsafe.end(), name) != unsafe.end();
}

Error setBool(std::string_view value, bool& field) {
    std::optional<bool> parsed = readBool(value);
    if (!parsed)
        return fmt::format("invalid bool value: {}", value);
    field = *parsed;
    return {};
}

Error setDuration(std::string_view value, std::chrono::nanoseconds& field) {
    Result<std::chrono::nanoseconds> parsed = parseDuration(value);
    if (!parsed)
        return parsed.failure();
    // Reached only after a successful parse, so a refused value leaves the field as it was.
    field = *parsed;
    return {};
}

// A value decoded as a URL query component; a bad escape is refused with the
// given prefix before the decoder's own reason.
Result<std::string> queryValue(std::string_view value, std::string_view refusal = {}) {
    // Query rules apply here, so "+" means a space and a literal plus has to be written as %2B.
    Result<std::string> decoded = percentDecode(value, true);
    if (!decoded && !refusal.empty())
        return Failure{fmt::format("{}{}", refusal, decoded.error())};
    return decoded;
}

Error setTls(ParseState& state, std::string_view value) {
    ConnectConfig& config = state.config;
    std::string lower = lowerAscii(value);
    // Forgets a name left by an earlier tls parameter; without this, "tls=custom&tls=true" would
    // still be refused for "custom".
    state.tlsConfigName.clear();
    if (std::optional<bool> enabled = readBool(value)) {
        config.tls = *enabled ? TlsMode::verifyFull : TlsMode::off;
    } else if (lower == "skip-verify") {
        config.tls = TlsMode::skipVerify;
    } else if (lower == "preferred") {
        config.tls = TlsMode::preferred;
    } else {
        // Anything that is neither a boolean nor a known mode counts as a configuration name. It
        // is only noted here, and parseConnectStr refuses it later, so an address error is
        // reported first.
        Result<std::string> name = queryValue(value, "invalid value for TLS config name: ");
        if (!name)
            return name.failure();
        config.tls = TlsMode::off;
        state.tlsConfigName = std::move(*name);
    }
    return {};
}

void setSessionSetting(ConnectConfig& config, std::string_view name, std::string value) {
    // A repeated name replaces the value in place, so the list holds each name once and keeps the
    // order in which the names first appeared.
    for (auto& [existing, existingValue] : config.sessionSettings) {
        if (existing == name) {
            existingValue = std::move(value);
            return;
        }
    }
    config.sessionSettings.emplace_back(std::string(name), std::move(value));
}

// A parameter the client does not know: "charset" lists the character sets to
// try, anything else is a session setting.
Error setUnknown(ParseState& state, std::string_view name, std::string_view value) {
    Result<std::string> decoded = queryValue(value);
    if (!decoded)
        return decoded.failure();
    if (name != "charset") {
        setSessionSetting(state.config, name, std::move(*decoded));
        return {};
    }
    // A later charset parameter replaces the whole earlier list instead of adding to it. The value
    // is split after decoding, so "utf8mb4%2Cutf8" gives the same two entries as "utf8mb4,utf8".
    state.config.charsets.clear();
    for (std::string_view charset : split(*decoded, ','))
        state.config.charsets.emplace_back(charset);
    return {};
}

using Handler = Error (*)(ParseState&, std::string_view value);

// The field is a template argument, so each instance is a plain function that fits the Handler
// pointer without capturing anything.
template <bool ConnectConfig::*Field>
Error boolField(ParseState& state, std::string_view value) {
    return setBool(value, state.config.*Field);
}

template <std::chrono::nanoseconds ConnectConfig::*Field>
Error durationField(ParseState& state, std::string_view value) {
    return setDuration(value, state.config.*Field);
}

// For switches that have no effect here: the value must still be a boolean, but it is thrown away.
Error validBool(ParseState&, std::string_view value) {
    bool ignored = false;
    return setBool(value, ignored);
}

// Names match exactly, case included. A name without an entry does not fail but becomes a session
// setting, so removing an entry would send that parameter to the session settings instead of
// refusing it. compress and strict are listed for that reason: they fail whatever their value.
const std::vector<std::pair<std::string_view, Handler>> handlers = {
    {"allowAllFiles", boolField<&ConnectConfig::allowAllFiles>},
    {"allowCleartextPasswords", boolField<&ConnectConfig::allowCleartextPasswords>},
    {"allowFallbackToPlaintext", boolField<&ConnectConfig::allowFallbackToPlaintext>},
    {"allowNativePasswords", boolField<&ConnectConfig::allowNativePasswords>},
    {"allowOldPasswords", boolField<&ConnectConfig::allowOldPasswords>},
    {"checkConnLiveness", validBool},
    {"clientFoundRows", boolField<&ConnectConfig::clientFoundRows>},
    {"collation",
     [](ParseState& state, std::string_view value) -> Error {
         // Taken as written, without percent-decoding, unlike the values that pass through
         // queryValue.
         state.config.collation = value;
         state.config.collationGiven = true;
         return {};
     }},
    {"columnsWithAlias", validBool},
    {"compress", [](ParseState&, std::string_view) -> Error { return "compression not implemented yet"; }},
    {"connectionAttributes",
     [](ParseState& state, std::string_view value) -> Error {
         Result<std::string> decoded = queryValue(value, "invalid connectionAttributes value: ");
         if (!decoded)
             return decoded.failure();
         state.config.connectionAttributes.clear();
         // Each pair splits at its first colon, so "a:b:c" gives the name "a" with the value
         // "b:c"; a piece without a colon is skipped.
         for (std::string_view pair : split(*decoded, ',')) {
             std::size_t colon = pair.find(':');
             if (colon != std::string_view::npos)
                 state.config.connectionAttributes.emplace_back(pair.substr(0, colon),
                                                                pair.substr(colon + 1));
         }
         return {};
     }},
    {"interpolateParams", boolField<&ConnectConfig::interpolateParams>},
    {"loc",
     [](ParseState& state, std::string_view value) -> Error {
         Result<std::string> zone = queryValue(value);
         if (!zone)
             return zone.failure();
         // The zone is only checked, not stored. A zone such as Asia/Shanghai must be written
         // Asia%2FShanghai, or its slash would be taken for the one before the database name.
         return state.checkZone(*zone);
     }},
    {"maxAllowedPacket",
     [](ParseState& state, std::string_view value) -> Error {
         ParsedInt parsed = parseDecimal(value);
         if (parsed.error != NumberError::none)
             return fmt::format("invalid maxAllowedPacket value: parsing {}: {}", quoted(value),
                                numberErrorText(parsed.error));
         state.config.maxAllowedPacket = parsed.value;
         return {};
     }},
    {"multiStatements", boolField<&ConnectConfig::multiStatements>},
    {"parseTime", validBool},
    {"readTimeout", durationField<&ConnectConfig::readTimeout>},
    {"rejectReadOnly", validBool},
    {"serverPubKey",
     [](ParseState& state, std::string_view value) -> Error {
         Result<std::string> name = queryValue(value, "invalid value for server pub key name: ");
         if (!name)
             return name.failure();
         state.serverPubKey = std::move(*name);
         return {};
     }},
    {"strict",
     [](ParseState&, std::string_view) -> Error {
         return "the strict parameter is no longer supported; set sql_mode instead";
     }},
    {"timeTruncate",
     [](ParseState&, std::string_view value) -> Error {
         Result<std::chrono::nanoseconds> parsed = parseDuration(value);
         if (!parsed)
             return fmt::format("invalid timeTruncate value: {}, error: {}", value, parsed.error());
         return {};
     }},
    {"timeout", durationField<&ConnectConfig::timeout>},
    {"tls", setTls},
    {"writeTimeout", durationField<&ConnectConfig::writeTimeout>},
};

Error applyParam(ParseState& state, std::string_view name, std::string_view value) {
    for (const auto& [known, handler] : handlers)
        if (known == name)
            return handler(state, value);
    return setUnknown(state, name, value);
}

// The part left of the last "/": [user[:password]@][protocol[(address)]].
Error readLogin(std::string_view left, ConnectConfig& config) {
    // The last "@" ends the credentials and the first ":" ends the user name, so
    // "root:p@s:s@tcp(db)" gives the user "root" and the password "p@s:s". Neither is
    // percent-decoded.
    std::size_t at = left.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view credentials = left.substr(0, at);
        std::size_t colon = credentials.find(':');
        config.user = credentials.substr(0, colon);
        if (colon != std::string_view::npos)
            config.password = credentials.substr(colon + 1);
        left.remove_prefix(at + 1);
    }
    std::size_t paren = left.find('(');
    if (paren != std::string_view::npos) {
        if (left.back() != ')') {
            // A ")" followed by more text usually means that the cut fell on a "/" inside a
            // parameter. In "u@tcp(h)/db?loc=Asia/Shanghai" the left part ends in "loc=Asia",
            // hence the hint about escaping.
            if (left.find(')', paren + 1) != std::string_view::npos)
                return "invalid DSN: did you forget to escape a param value?";
            return "invalid DSN: network address not terminated (missing closing brace)";
        }
        // Takes what stands between the brackets: "tcp(db:3306)" has 12 characters with "(" at 3,
        // so 7 characters from position 4 give "db:3306". The last character is known to be ")",
        // so the length cannot drop below zero.
        config.addr = left.substr(paren + 1, left.size() - paren - 2);
    }
    config.net = left.substr(0, paren);
    return {};
}

// The part right of the last "/": [database][?name=value[&name=value...]].
Error readDatabaseAndParams(std::string_view right, ParseState& state) {
    std::size_t question = right.find('?');
    std::string_view dbName = right.substr(0, question);
    // Here "+" stays a plus, unlike in parameter values. The "?" was looked for before decoding,
    // so a database name can hold one as %3F.
    Result<std::string> decoded = percentDecode(dbName, false);
    if (!decoded)
        return fmt::format("invalid dbname {}: {}", quoted(dbName), decoded.error());
    state.config.dbName = std::move(*decoded);
    if (question == std::string_view::npos)
        return {};
    // Pairs are separated before their values are decoded, so %26 puts an "&" into a value. A
    // piece without "=" is ignored, including the empty one after a trailing "&", and later "="
    // signs belong to the value.
    for (std::string_view piece : split(right.substr(question + 1), '&')) {
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            continue;
        Error applied = applyParam(state, piece.substr(0, equals), piece.substr(equals + 1));
        if (applied.failed())
            return applied;
    }
    return {};
}

// Fills in the protocol's default address and a missing tcp port.
Error normaliseAddress(ConnectConfig& config) {
    if (config.net.empty())
        config.net = "tcp";
    if (config.addr.empty()) {
        if (config.net == "tcp")
            config.addr = "127.0.0.1:3306";
        else if (config.net == "unix")
            config.addr = "/tmp/mysql.sock";
        else
            return fmt::format("default addr for network '{}' unknown", config.net);
    } else if (config.net == "tcp" && !splitHostPort(config.addr)) {
        // A colon in an address that did not split is taken as part of an IPv6 host, whose
        // brackets keep it apart from the port: "::1" becomes "[::1]:3306", while "db" becomes
        // "db:3306".
        config.addr = config.addr.find(':') != std::string::npos ? fmt::format("[{}]:3306", config.addr)
                                                                 : config.addr + ":3306";
    }
    return {};
}

// The client takes these fields as C strings and would silently cut them at a
// NUL, logging in with a password or reaching a host that was never written.
Error refuseNul(const ConnectConfig& config) {
    // The database name can gain a NUL from %00 in the text, so the check has to look at the
    // decoded fields and not at the text itself.
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"user name", &config.user},
        {"password", &config.password},
        {"network address", &config.addr},
        {"database name", &config.dbName}};
    for (const auto& [what, value] : fields)
        if (value->find('\0') != std::string::npos)
            return fmt::format("invalid DSN: the {} holds a NUL character", what);
    return {};
}

}  // namespace

Result<ConnectConfig> parseConnectStr(std::string_view text, const TimeZoneCheck& checkZone) {
    ParseState state{ConnectConfig{}, {}, {}, checkZone};
    std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos && !text.empty())
        return Failure{"invalid DSN: missing the slash separating the database name"};
    if (slash != std::string_view::npos) {
        if (slash > 0)
            if (Error loginRead = readLogin(text.substr(0, slash), state.config); loginRead.failed())
                return loginRead.failure();
        if (Error restRead = readDatabaseAndParams(text.substr(slash + 1), state); restRead.failed())
            return restRead.failure();
    }
    if (Error normalised = normaliseAddress(state.config); normalised.failed())
        return normalised.failure();
    if (!state.tlsConfigName.empty())
        return Failure{fmt::format("invalid value / unknown config name: {}", state.tlsConfigName)};
    // Tested here and not in the handlers, since either parameter may come first.
    if (state.config.interpolateParams && isUnsafeCollation(state.config.collation))
        return Failure{"invalid DSN: interpolateParams can not be used with unsafe collations"};
    if (state.serverPubKey)
        return Failure{fmt::format("invalid value / unknown server pub key name: {}", *state.serverPubKey)};
    if (Error nulFree = refuseNul(state.config); nulFree.failed())
        return nulFree.failure();
    // The config is a member of a local, which return does not move by itself; without the
    // explicit move it would be copied.
    return std::move(state.config);
}

// Decodes in one pass and does not look at its own output again, so "%2525" becomes "%25". With
// plusIsSpace, "a%2Fb+c" becomes "a/b c". The first bad escape fails the whole text.
Result<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            std::optional<char> byte = escapedByte(text, i);
            if (!byte)
                return Failure{fmt::format("invalid URL escape {}", quoted(text.substr(i, 3)))};
            out += *byte;
            // Skips the two hex digits; the loop's own step passes the "%".
            i += 2;
        } else if (text[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Gives the byte that the three characters at this position stand for, or nothing when they are
// cut short by the end of the text or are not an escape. "%41" gives 4 * 16 + 1 = 65, the letter
// "A", while "%4" and "%4g" give nothing.
std::optional<char> escapedByte(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size() || text[at] != '%')
        return std::nullopt;
    int high = hexDigitValue(text[at + 1]);
    int low = hexDigitValue(text[at + 2]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<char>(high * 16 + low);
}
