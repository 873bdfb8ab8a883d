/*
 * Checks the connect string's parser, the duration and escape readers it relies on, and the two
 * maskers that keep the password out of texts shown to an operator. The helpers run the parser
 * with a fixed zone lookup and turn the wrong outcome into a test failure. The table tests trace
 * the current text, so a failure names its row. The error masker is tested along the path a
 * refusal takes: parse, take the error, then mask it with the text it came from. The last test
 * looks zones up on the machine itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "mysql/connect_str.h"
#include "mysql/internal/duration.h"

using namespace std::chrono_literals;

namespace {

// Knows "Asia/Shanghai" only, so no test depends on the machine's zone files.
Error oneZone(std::string_view name) {
    // An empty Error means that the zone is known. The empty name, UTC and Local pass here just as
    // they must in the system lookup tested at the end.
    if (name.empty() || name == "UTC" || name == "Local" || name == "Asia/Shanghai")
        return {};
    return "unknown time zone " + std::string(name);
}

// The config of an accepted text; a refusal fails the calling test.
ConnectConfig parsed(std::string_view text) {
    Result<ConnectConfig> config = parseConnectStr(text, oneZone);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a refusal the caller gets a default config and
    // never reads a missing value.
    EXPECT_TRUE(config) << text << ": " << config.error();
    return config ? *config : ConnectConfig{};
}

// The refusal's text; an accepted text fails the calling test.
std::string refusal(std::string_view text) {
    Result<ConnectConfig> config = parseConnectStr(text, oneZone);
    EXPECT_FALSE(config) << text;
    // error() is read only after a refusal; an accepted text yields an empty string.
    return config ? std::string() : config.error();
}

// Every field that the client acts on, so two configs compare whole.
auto fields(const ConnectConfig& c) {
    // std::tuple copies the fields, so the result does not depend on the config living on. A field
    // added to ConnectConfig must be added here too, or the comparison passes over it.
    return std::tuple(c.user, c.password, c.net, c.addr, c.dbName, c.allowAllFiles,
                      c.allowCleartextPasswords, c.allowFallbackToPlaintext, c.allowNativePasswords,
                      c.allowOldPasswords, c.clientFoundRows, c.interpolateParams, c.multiStatements,
                      c.collation, c.collationGiven, c.connectionAttributes, c.maxAllowedPacket,
                      c.timeout, c.readTimeout, c.writeTimeout, c.tls, c.charsets, c.sessionSettings);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(ParseConnectStr, SplitsAtLastSlashAndLastAt) {
    struct Case {
        std::string_view text, user, password, net, addr, dbName;
    };
    // In "u:p@ss:w/o?r(d) x@tcp(h:1)/db" the last "/" leaves "db", the last "@" before it leaves
    // "tcp(h:1)", and the first ":" ends the user, so the password may hold all of these
    // characters. An IPv6 host without brackets is never split: "::1:3306" becomes
    // "[::1:3306]:3306". In the database name %20 is decoded but "+" stays a plus, unlike in
    // parameter values.
    const Case cases[] = {
        {"", "", "", "tcp", "127.0.0.1:3306", ""},
        {"/", "", "", "tcp", "127.0.0.1:3306", ""},
        {"u@/db", "u", "", "tcp", "127.0.0.1:3306", "db"},
        {"u@tcp(h)/db", "u", "", "tcp", "h:3306", "db"},
        {"u:p@tcp(h:3307)/db?", "u", "p", "tcp", "h:3307", "db"},
        {"u:@tcp(h:1)/", "u", "", "tcp", "h:1", ""},
        {":p@/", "", "p", "tcp", "127.0.0.1:3306", ""},
        {"u:a:b@tcp(h:1)/", "u", "a:b", "tcp", "h:1", ""},
        {"u:p@ss:w/o?r(d) x@tcp(h:1)/db", "u", "p@ss:w/o?r(d) x", "tcp", "h:1", "db"},
        {"tcp(h:1)/db", "", "", "tcp", "h:1", "db"},
        {"u@tcp/db", "u", "", "tcp", "127.0.0.1:3306", "db"},
        {"u@(h:1)/db", "u", "", "tcp", "h:1", "db"},
        {"u@unix/db", "u", "", "unix", "/tmp/mysql.sock", "db"},
        {"u@unix(/run/mysqld/mysqld.sock)/db", "u", "", "unix", "/run/mysqld/mysqld.sock", "db"},
        {"u@tcp([::1]:3306)/", "u", "", "tcp", "[::1]:3306", ""},
        {"u@tcp(::1)/", "u", "", "tcp", "[::1]:3306", ""},
        {"u@tcp(::1:3306)/", "u", "", "tcp", "[::1:3306]:3306", ""},
        {"u@tcp(h:3306)/db&timeout=5s", "u", "", "tcp", "h:3306", "db&timeout=5s"},
        {"/d%20b+c%2Fe", "", "", "tcp", "127.0.0.1:3306", "d b+c/e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConnectConfig config = parsed(c.text);
        EXPECT_EQ(config.user, c.user);
        EXPECT_EQ(config.password, c.password);
        EXPECT_EQ(config.net, c.net);
        EXPECT_EQ(config.addr, c.addr);
        EXPECT_EQ(config.dbName, c.dbName);
    }
}

TEST(ParseConnectStr, LeavesDefaultsWhenNoParameterIsGiven) {
    // Fields not set below keep ConnectConfig's own defaults, so the comparison also shows that
    // the parser leaves them alone.
    ConnectConfig expected;
    expected.user = "u";
    expected.net = "tcp";
    expected.addr = "h:1";
    // Without a "?" there are no parameters: "&timeout=5s" belongs to the database name and the
    // timeout keeps its default.
    expected.dbName = "db&timeout=5s";
    EXPECT_EQ(fields(parsed("u@tcp(h:1)/db&timeout=5s")), fields(expected));
}

TEST(ParseConnectStr, ReadsEveryKnownParameter) {
    ConnectConfig config = parsed(
        "/?allowAllFiles=1&allowCleartextPasswords=TRUE&allowFallbackToPlaintext=True"
        "&allowNativePasswords=false&allowOldPasswords=true&checkConnLiveness=0"
        "&clientFoundRows=1&columnsWithAlias=1&interpolateParams=1&multiStatements=1"
        "&parseTime=1&rejectReadOnly=1&collation=latin1_swedish_ci&maxAllowedPacket=-1"
        "&readTimeout=1.5s&writeTimeout=2m&timeout=0&timeTruncate=1h30m&loc=Asia%2FShanghai"
        "&connectionAttributes=app:kit,env:a+b%3Ac");
    // Checked, then without effect on the session.
    EXPECT_EQ(acceptedWithoutEffect,
              (std::vector<std::string_view>{"checkConnLiveness", "columnsWithAlias", "loc",
                                             "parseTime", "rejectReadOnly", "timeTruncate"}));
    EXPECT_TRUE(config.allowAllFiles);
    EXPECT_TRUE(config.allowCleartextPasswords);
    EXPECT_TRUE(config.allowFallbackToPlaintext);
    EXPECT_FALSE(config.allowNativePasswords);
    EXPECT_TRUE(config.allowOldPasswords);
    EXPECT_TRUE(config.clientFoundRows);
    EXPECT_TRUE(config.interpolateParams);
    EXPECT_TRUE(config.multiStatements);
    EXPECT_EQ(config.collation, "latin1_swedish_ci");
    // A negative size is accepted and kept as it was given.
    EXPECT_EQ(config.maxAllowedPacket, -1);
    EXPECT_EQ(config.readTimeout, 1500ms);
    EXPECT_EQ(config.writeTimeout, 2min);
    // A bare 0 needs no unit, whereas a bare 5 is refused.
    EXPECT_EQ(config.timeout, 0ns);
    // Commas separate the attributes and the first colon ends a name. The piece env:a+b%3Ac gives
    // "a b:c", since "+" reads as a space and the escaped colon stays in the value.
    EXPECT_EQ(config.connectionAttributes, (Pairs{{"app", "kit"}, {"env", "a b:c"}}));
    // No known parameter, with effect or without, may fall through to the session settings.
    EXPECT_TRUE(config.sessionSettings.empty());
}

TEST(ParseConnectStr, ReadsTlsChoices) {
    struct Case { std::string_view text; TlsMode tls; };
    // A word that is neither a boolean nor a built-in mode is judged only once all pieces are
    // read. That is why "tls=custom&tls=false" gives off here, while "tls=custom" alone is refused
    // below.
    for (const Case& c : {Case{"/?tls=true", TlsMode::verifyFull}, Case{"/?tls=1", TlsMode::verifyFull},
                          Case{"/?tls=False", TlsMode::off}, Case{"/?tls=skip-verify", TlsMode::skipVerify},
                          Case{"/?tls=SKIP-Verify", TlsMode::skipVerify},
                          Case{"/?tls=PREFERRED", TlsMode::preferred},
                          Case{"/?tls=custom&tls=false", TlsMode::off},
                          Case{"/?tls=true&tls=preferred", TlsMode::preferred}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text).tls, c.tls);
    }
}

TEST(ParseConnectStr, LaterPieceWinsAndPiecesWithoutEqualsAreSkipped) {
    // The bare "compress" is skipped for want of an "=", though "compress=false" is refused. The
    // empty piece between the two "&" and the bare "parseTime" are skipped the same way.
    ConnectConfig config = parsed(
        "u@tcp(h:3306)/db?timeout=10s&timeout=5s&compress&&sql_mode=%27A%27&parseTime"
        "&sql_mode=%27B%27&charset=latin1&charset=utf8mb4");
    EXPECT_EQ(config.timeout, 5s);
    // A repeated setting leaves one entry with the later value, not two statements for the server.
    EXPECT_EQ(config.sessionSettings, (Pairs{{"sql_mode", "'B'"}}));
    // A second charset parameter replaces the first list; only commas within one value make a list
    // of several.
    EXPECT_EQ(config.charsets, std::vector<std::string>{"utf8mb4"});
}

TEST(ParseConnectStr, KeepsUnknownParametersAsDecodedSessionSettings) {
    // The plus of the time zone is written %2B because a bare "+" would be decoded to a space.
    ConnectConfig config =
        parsed("u@tcp(h:3306)/db?sql_mode=%27ANSI%27&parseTime=true&time_zone=%27%2B08:00%27"
               "&label=a+b%26c&charset=utf8mb4,latin1&empty=");
    // Pieces are split at "&" before they are decoded, so the %26 in "a+b%26c" ends up inside the
    // value "a b&c". The settings keep the order of the text, and "empty=" counts as a setting
    // because it has an "=".
    EXPECT_EQ(config.sessionSettings, (Pairs{{"sql_mode", "'ANSI'"},
                                             {"time_zone", "'+08:00'"},
                                             {"label", "a b&c"},
                                             {"empty", ""}}));
    EXPECT_EQ(config.charsets, (std::vector<std::string>{"utf8mb4", "latin1"}));

    EXPECT_TRUE(parsed("/?parseTime=true&charset=utf8mb4").sessionSettings.empty());
}

TEST(ParseConnectStr, RefusesWithErrorText) {
    struct Case { std::string_view text, error; };
    // The last "/" decides even where it stands in a parameter. In "u@tcp(h)/db?p=a/b" the
    // database name is "b" and the part before it no longer ends in ")", hence the hint about
    // escaping. In "u@tcp(a@b:1)/" the last "@" lies inside the brackets, which leaves "b:1)" as
    // the network's name. The check of collation against interpolation gives the same refusal in
    // either order of the two parameters.
    const Case cases[] = {
        {"u@tcp(h:3306)", "invalid DSN: missing the slash separating the database name"},
        {"?timeout=5s", "invalid DSN: missing the slash separating the database name"},
        {"u@tcp(h:3306/db", "invalid DSN: network address not terminated (missing closing brace)"},
        {"u@tcp(h:3306)x/db", "invalid DSN: did you forget to escape a param value?"},
        {"u@tcp(h)/db?p=a/b", "invalid DSN: did you forget to escape a param value?"},
        {"/d%zz", R"(invalid dbname "d%zz": invalid URL escape "%zz")"},
        {"/db%2", R"(invalid dbname "db%2": invalid URL escape "%2")"},
        {"/db%", R"(invalid dbname "db%": invalid URL escape "%")"},
        {"/?parseTime=yes", "invalid bool value: yes"},
        {"/?allowNativePasswords=t", "invalid bool value: t"},
        {"/?multiStatements=", "invalid bool value: "},
        {"/?compress=false", "compression not implemented yet"},
        {"/?tls=%zz", R"(invalid value for TLS config name: invalid URL escape "%zz")"},
        {"/?tls=custom", "invalid value / unknown config name: custom"},
        {"/?tls=my+conf%21", "invalid value / unknown config name: my conf!"},
        {"/?serverPubKey=key", "invalid value / unknown server pub key name: key"},
        {"/?serverPubKey=a+b%2F", "invalid value / unknown server pub key name: a b/"},
        {"/?serverPubKey=%g0", R"(invalid value for server pub key name: invalid URL escape "%g0")"},
        {"/?connectionAttributes=a:%", R"(invalid connectionAttributes value: invalid URL escape "%")"},
        {"/?sql_mode=%2", R"(invalid URL escape "%2")"},
        {"/?interpolateParams=true&collation=gbk_chinese_ci",
         "invalid DSN: interpolateParams can not be used with unsafe collations"},
        {"/?collation=gb18030_unicode_520_ci&interpolateParams=1",
         "invalid DSN: interpolateParams can not be used with unsafe collations"},
        {"u@tcp(a@b:1)/", "default addr for network 'b:1)' unknown"},
        {"u@udp/db", "default addr for network 'udp' unknown"},
        {"u@udp()/db", "default addr for network 'udp' unknown"},
        // The first faulty point decides: pieces in order, then the address,
        // then TLS, then the key.
        {"/?parseTime=x&compress=1", "invalid bool value: x"},
        {"u@udp/?tls=custom", "default addr for network 'udp' unknown"},
        {"/?serverPubKey=k&tls=custom", "invalid value / unknown config name: custom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal(c.text), c.error);
    }
}

// The client takes these fields as C strings: a NUL would cut them silently.
TEST(ParseConnectStr, RefusesNulWhereTheClientWouldCutTheField) {
    using namespace std::string_view_literals;
    struct Case { std::string_view text, error; };
    // The sv suffix keeps the bytes after a NUL, where a plain literal would end at it. The %00
    // row needs no suffix: its NUL appears only when the database name is decoded, so the check
    // must look at the decoded name.
    const Case cases[] = {
        {"u\0x:pw@tcp(h:1)/db"sv, "invalid DSN: the user name holds a NUL character"},
        {"u:pw\0WRONG@tcp(h:1)/db"sv, "invalid DSN: the password holds a NUL character"},
        {"u:pw@tcp(127.0.0.1\0.example.invalid:1)/db"sv,
         "invalid DSN: the network address holds a NUL character"},
        {"u:pw@unix(/run/my\0sql.sock)/db"sv, "invalid DSN: the network address holds a NUL character"},
        {"u:pw@tcp(h:1)/db\0x"sv, "invalid DSN: the database name holds a NUL character"},
        {"u:pw@tcp(h:1)/db%00x?timeout=5s", "invalid DSN: the database name holds a NUL character"},
    };
    for (const Case& c : cases) {
        // PrintToString writes the NUL as an escape, so the trace shows the whole text.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(refusal(c.text), c.error);
    }
    // A session setting goes to the server with its length, so it may hold one.
    EXPECT_EQ(parsed("/?sql_mode=%27a%00b%27").sessionSettings,
              (Pairs{{"sql_mode", std::string("'a\0b'", 5)}}));
}

TEST(ParseConnectStr, AcceptsSafeCollationsWithInterpolation) {
    // A refusal takes both interpolation and an unsafe collation. The first row has interpolation
    // with another collation, the second has gbk with interpolation off, and the third does not
    // mention interpolation at all.
    for (std::string_view text : {"/?interpolateParams=true&collation=utf8mb4_bin",
                                  "/?interpolateParams=false&collation=gbk_chinese_ci",
                                  "/?collation=big5_bin"}) {
        SCOPED_TRACE(text);
        // The result is dropped, since parsed itself fails the test on a refusal.
        parsed(text);
    }
}

// The wording of these refusals is the readers' own; what matters is that the
// text is refused and the operator is shown which value was at fault.
TEST(ParseConnectStr, RefusesBadValuesNamingThem) {
    struct Case { std::string_view text, named; };
    // The value 5 and the empty value are looked for with their quotes, because an empty needle
    // would be found in any text. Sizes are plain decimal numbers: a suffix, a 0x prefix and
    // twenty nines, which overflow 64 bits, are all refused.
    const Case cases[] = {
        {"u@tcp(h:3306)/db?timeout=5", "\"5\""},
        {"/?timeout=", "\"\""},
        {"/?readTimeout=1x", "1x"},
        {"/?writeTimeout=ten", "ten"},
        {"/?maxAllowedPacket=1k", "1k"},
        {"/?maxAllowedPacket=0x10", "0x10"},
        {"/?maxAllowedPacket=99999999999999999999", "99999999999999999999"},
        {"/?loc=Nowhere%2FCity", "Nowhere/City"},
        {"/?loc=Mars", "Mars"},
        {"/?timeTruncate=5", "invalid timeTruncate value: 5, error: "},
        {"/?timeTruncate=1d", "invalid timeTruncate value: 1d, error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_PRED_FORMAT2(testing::IsSubstring, std::string(c.named), refusal(c.text));
    }
}

TEST(ParseDuration, ReadsNumberAndUnitPairs) {
    struct Case { std::string_view text; std::chrono::nanoseconds value; };
    // Pairs add up: 1m0.25s is 60000 ms plus 250 ms, so 60250 ms. 2562047h is the largest whole
    // number of hours that 64-bit signed nanoseconds can hold.
    const Case cases[] = {
        {"0", 0ns},          {"5s", 5s},         {"300ms", 300ms},      {"2us", 2us},
        {"10ns", 10ns},      {"1.5h", 90min},    {"1h30m", 90min},      {".5s", 500ms},
        {"1m0.25s", 60250ms}, {"0s", 0ns},       {"2562047h", 2562047h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<std::chrono::nanoseconds> duration = parseDuration(c.text);
        ASSERT_TRUE(duration) << duration.error();
        EXPECT_EQ(*duration, c.value);
    }
}

TEST(ParseDuration, RefusesAndNamesTheText) {
    // Each number needs a unit, even the last: "1s5" fails on its trailing 5. Days are not a unit,
    // spaces are not skipped, and 3000000h no longer fits in 64-bit nanoseconds.
    for (std::string_view text : {"", "5", "1.5", "s", ".s", "1x", "1d", "1s5", "5 s", " 5s",
                                  "1..5s", "3000000h", "99999999999999999999ns"}) {
        SCOPED_TRACE(text);
        Result<std::chrono::nanoseconds> duration = parseDuration(text);
        ASSERT_FALSE(duration);
        // The quotes are part of the needle, as the empty text alone would match any message.
        EXPECT_PRED_FORMAT2(testing::IsSubstring, "\"" + std::string(text) + "\"", duration.error());
    }
}

// The parser and the masker read escapes by this one rule; an escape cut
// short by the end of the text, or with a digit that is not hexadecimal,
// stands for nothing.
TEST(EscapedByte, ReadsAPercentAndTwoHexDigits) {
    struct Case { std::string_view text; std::size_t at; std::optional<char> byte; };
    // The optional tells a decoded NUL ("%00") from no escape at all. In "%%41" the first percent
    // is followed by another percent and stands for nothing, while reading at 1 gives 'A'.
    // Position 3 of "%41" is the end of the text and must yield nothing rather than read beyond
    // it.
    for (const Case& c : {Case{"%41", 0, 'A'}, Case{"x%2f", 1, '/'}, Case{"%2F", 0, '/'},
                          Case{"%00", 0, '\0'}, Case{"%4", 0, std::nullopt},
                          Case{"a%41", 2, std::nullopt}, Case{"%4g", 0, std::nullopt},
                          Case{"%%41", 0, std::nullopt}, Case{"%%41", 1, 'A'},
                          Case{"+41", 0, std::nullopt}, Case{"%41", 3, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << c.text << " at " << c.at);
        EXPECT_EQ(escapedByte(c.text, c.at), c.byte);
    }
}

TEST(MaskConnectStr, ReplacesOnlyThePassword) {
    struct Case { std::string_view dsn, masked; };
    // In these rows the mask runs from the first ":" to the last "@", provided that no "@" comes
    // before that colon; "u@tcp(h:3306)/x:y@z" therefore stays as it is. The mask is six stars
    // whatever the length, even for an empty password, so it does not tell how long the password
    // is.
    const Case cases[] = {
        {"u:secret@tcp(h:3306)/db?timeout=1s&timeout=5s", "u:******@tcp(h:3306)/db?timeout=1s&timeout=5s"},
        {"u:@tcp(h)/db&timeout=5s", "u:******@tcp(h)/db&timeout=5s"},
        {"u:p@ss:w@rd@tcp(h:1)/db?x=1&timeout=5s", "u:******@tcp(h:1)/db?x=1&timeout=5s"},
        {"u:a@b:c?(d) e/f@tcp(h:1)/?timeout=5s", "u:******@tcp(h:1)/?timeout=5s"},
        // A "/" inside the password of a text without a database part.
        {"u:pa/ss@tcp(h:1)&timeout=5s", "u:******@tcp(h:1)&timeout=5s"},
        {"u:pa/ss@tcp(h:1)/db&timeout=5s", "u:******@tcp(h:1)/db&timeout=5s"},
        {"u@tcp(h:3306)/db&timeout=5s", "u@tcp(h:3306)/db&timeout=5s"},
        {"u@tcp(h:3306)/x:y@z&timeout=5s", "u@tcp(h:3306)/x:y@z&timeout=5s"},
        {"tcp(h:3306)/db&timeout=5s", "tcp(h:3306)/db&timeout=5s"},
        {"&timeout=5s", "&timeout=5s"},
        {"", ""},
        // No user part, an "@" further on: masked from the address's ":".
        {"tcp(h:3306)/db?x=a@b&timeout=5s", "tcp(h:******@b&timeout=5s"},
        {"tcp(h:3306)/d@b&timeout=5s", "tcp(h:******@b&timeout=5s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        EXPECT_EQ(maskConnectStr(c.dsn), c.masked);
    }
}

// With a "/" inside the password and no database part, the parser takes a
// piece of the password for the protocol, the database name or a parameter
// and its refusal quotes it; the masked refusal keeps its wording.
TEST(MaskConnectError, HidesWhatRepeatsThePassword) {
    struct Case { std::string_view dsn, error; };
    // In the first row the last "/" is inside the password. The text before it, "root:Canary", has
    // no "@" and is taken for the network's name, so the refusal quotes half the password. In the
    // second row the faulty escape is "%!@": its first two bytes belong to the password and are
    // masked, the "@" does not and stays. The tls row names the network because the address is
    // checked before the TLS name.
    const Case cases[] = {
        {"root:Canary/9q7Z!@tcp(127.0.0.1:3306)?timeout=5s", "default addr for network 'root:******' unknown"},
        {"root:Canary/9q7Z%!@tcp(127.0.0.1:3306)?timeout=5s",
         R"e(invalid dbname "******@tcp(127.0.0.1:3306)": invalid URL escape "******@")e"},
        {"root:Canary/9q7Z%zz@tcp(h)?timeout=5s", R"e(invalid dbname "******@tcp(h)": invalid URL escape "******")e"},
        {"root:Canary)/9q7Z@tcp(h)?timeout=5s", "default addr for network 'root:******' unknown"},
        {"root:Canary/?timeout=9q7Z@tcp(h)&timeout=5s",
         R"e(unknown unit "******" in duration "******@tcp(h)")e"},
        {"root:Canary/?timeout=xq7Z@tcp(h)&timeout=5s", R"e(invalid duration "******@tcp(h)")e"},
        {"root:Canary/?parseTime=9q7Z@tcp(h)&timeout=5s", "invalid bool value: ******@tcp(h)"},
        {"root:Canary/?tls=9q7Z@tcp(h)&timeout=5s", "default addr for network 'root:******' unknown"},
        // Percent-decoded and quoted, the password is still recognised.
        {"root:Canary/?loc=9q%37Z@tcp(h)&timeout=5s", "unknown time zone ******@tcp(h)"},
        {"root:x(Canary)/?serverPubKey=9q+7Z@tcp(h)&timeout=5s",
         "invalid value / unknown ****** pub key name: ******@tcp(h)"},
        // Over the password, even a parameter's name is the password's text,
        // and so is the same text in the wording.
        {"root:Canary/?maxAllowedPacket=9q\"7Z@tcp(h)&timeout=5s",
         R"e(invalid ****** value: parsing "******@tcp(h)": invalid syntax)e"},
        // The password field proper is never quoted: the refusal stands as it is.
        {"u:Canary/9q7Z@tcp(h:1)/db?parseTime=yes&timeout=5s", "invalid bool value: yes"},
        {"u:Canary9q7Z@tcp(h:1)/db?compress=1&timeout=5s", "compression not implemented yet"},
        {"u@tcp(h:1)/db?parseTime=Canary&timeout=5s", "invalid bool value: Canary"},
        {"u:Canary9q7Z@tcp(h:1)&timeout=5s", "invalid DSN: missing the slash separating the database name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        // No zone lookup is passed, so the loc row goes through the parser's default one.
        Result<ConnectConfig> config = parseConnectStr(c.dsn);
        // Asserted, because the next step needs the refusal's text.
        ASSERT_FALSE(config);
        std::string shown = maskConnectError(c.dsn, config.error());
        EXPECT_EQ(shown, c.error);
        // Where the masker changes nothing there is no password to hide, and "Canary" may appear
        // as an ordinary value, as in the row "u@tcp(h:1)/db?parseTime=Canary".
        if (maskConnectStr(c.dsn) != c.dsn) {
            // Looks for the password's pieces on both sides of the "/", so a row whose expected
            // text held one of them would fail too. The loc row writes the 7 as %37, and q7Z finds
            // it once decoded.
            EXPECT_EQ(shown.find("Canary"), std::string::npos);
            EXPECT_EQ(shown.find("q7Z"), std::string::npos);
        }
    }
}

TEST(SystemTimeZone, LooksNamesUpInTheZoneDatabase) {
    struct Case { std::string_view name; bool known; };
    // The two passwd rows show that a name is not followed as a path out of the zone database,
    // even to a file that exists. The city names pass only on a machine that has the zone database
    // installed.
    for (const Case& c : {Case{"", true}, Case{"UTC", true}, Case{"Local", true},
                          Case{"Asia/Shanghai", true}, Case{"Europe/Berlin", true},
                          Case{"Mars", false}, Case{"../etc/passwd", false}, Case{"/etc/passwd", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(systemTimeZone(c.name).ok(), c.known);
    }
}
