/*
 * Pins the command line of the initialiser, from single number literals up to the process exit.
 * Most tests go through read(), which returns one of three outcomes: run with options, help, or a
 * fault with its message. Only the ParseOptions tests use a real argv, because there the process
 * ends on help and faults, and password values are overwritten in place. Several tables also fix
 * how passwords are masked in messages and in the usage text.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "initialiser/options.h"

namespace {

// The list holds no program name: its first element is already treated as an argument.
CommandLine read(std::initializer_list<std::string_view> args) {
    std::vector<std::string_view> list(args);
    return readCommandLine(list);
}

// Brackets make empty arguments and inner spaces visible in a failure trace: {"-port", ""} becomes
// "[-port] [] ".
std::string describe(std::initializer_list<std::string_view> args) {
    std::string text;
    for (std::string_view arg : args)
        text += "[" + std::string(arg) + "] ";
    return text;
}

}  // namespace

TEST(ParseIntLiteral, ReadsEveryBaseAndRefusesMalformedDigits) {
    struct Case { std::string_view text; std::int64_t value; NumberError error; };
    // The prefix sets the base, and a bare leading 0 means octal, so "010" is 8 and "08" is
    // malformed. 0x0CEA is 12 * 256 + 14 * 16 + 10 = 3306. One underscore may stand between digits
    // or after the prefix, but not first, last or doubled. Malformed digits outrank size: twenty
    // nines alone are out of range, but with an "x" behind them they are a syntax error.
    const Case cases[] = {
        {"3306", 3306, NumberError::none},
        {"0x0CEA", 3306, NumberError::none},
        {"0X0cea", 3306, NumberError::none},
        {"010", 8, NumberError::none},
        {"0o17", 15, NumberError::none},
        {"0O17", 15, NumberError::none},
        {"0b101", 5, NumberError::none},
        {"0B11", 3, NumberError::none},
        {"0", 0, NumberError::none},
        {"00", 0, NumberError::none},
        {"1_000", 1000, NumberError::none},
        {"0x_0C_EA", 3306, NumberError::none},
        {"+5", 5, NumberError::none},
        {"-1", -1, NumberError::none},
        {"-0x10", -16, NumberError::none},
        {"9223372036854775807", 9223372036854775807, NumberError::none},
        {"-9223372036854775808", INT64_MIN, NumberError::none},
        {"0x7FFFFFFFFFFFFFFF", 9223372036854775807, NumberError::none},
        {"9223372036854775808", 0, NumberError::range},
        {"-9223372036854775809", 0, NumberError::range},
        {"0x8000000000000000", 0, NumberError::range},
        {"99999999999999999999999", 0, NumberError::range},
        {"", 0, NumberError::syntax},
        {"-", 0, NumberError::syntax},
        {"+", 0, NumberError::syntax},
        {"_1", 0, NumberError::syntax},
        {"1_", 0, NumberError::syntax},
        {"1__0", 0, NumberError::syntax},
        {"0x", 0, NumberError::syntax},
        {"0b", 0, NumberError::syntax},
        {"08", 0, NumberError::syntax},
        {"0b102", 0, NumberError::syntax},
        {"0xG", 0, NumberError::syntax},
        {"abc", 0, NumberError::syntax},
        {"1e3", 0, NumberError::syntax},
        {" 1", 0, NumberError::syntax},
        {"1 ", 0, NumberError::syntax},
        {"--1", 0, NumberError::syntax},
        {"99999999999999999999x", 0, NumberError::syntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedInt parsed = parseIntLiteral(c.text);
        EXPECT_EQ(parsed.error, c.error);
        // The 0 in the refused rows only fills the column; what value holds after an error is left
        // open.
        if (c.error == NumberError::none) {
            EXPECT_EQ(parsed.value, c.value);
        }
    }
}

TEST(ParseIntLiteral, RefusesOctalPrefixWithoutDigits) {
    // The "0" before the letter must not be read as a complete zero, which would turn a half-typed
    // port into port 0.
    for (std::string_view text : {"0o", "0O", "-0o"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseIntLiteral(text).error, NumberError::syntax);
        // The same text as an option value shows that the number error reaches the command line as
        // a fault and is not replaced by the default port.
        CommandLine line = read({std::string_view("-port"), text});
        EXPECT_EQ(line.kind, CommandLine::Kind::fault);
        EXPECT_EQ(line.message, "invalid value \"" + std::string(text) + "\" for flag -port: parse error");
    }
}

TEST(ReadCommandLine, DefaultsWithoutArguments) {
    CommandLine line = read({});
    EXPECT_EQ(line.kind, CommandLine::Kind::run);
    EXPECT_EQ(line.options.host, "127.0.0.1");
    EXPECT_EQ(line.options.port, 3306);
    EXPECT_EQ(line.options.passwd, "");
    // The one password with a default that is not empty, which is why the usage text has to mask
    // it.
    EXPECT_EQ(line.options.userpasswd, "90817263");
}

TEST(ReadCommandLine, SetsOptionsInEitherForm) {
    // One dash or two, and "=" or a separate argument, mean the same. "-x y" is taken as the
    // password although it starts with a dash, because an option that needs a value takes the next
    // argument whatever it looks like.
    CommandLine line = read({"-passwd=p@ss:w/o?r(d) x", "-host", "db.local", "--port=0x0CEA",
                             "--userpasswd", "-x y"});
    ASSERT_EQ(line.kind, CommandLine::Kind::run) << line.message;
    EXPECT_EQ(line.options.passwd, "p@ss:w/o?r(d) x");
    EXPECT_EQ(line.options.host, "db.local");
    EXPECT_EQ(line.options.port, 3306);
    EXPECT_EQ(line.options.userpasswd, "-x y");
}

// Where parsing stops, and what a value-taking option swallows.
TEST(ReadCommandLine, StopsAndTakesValuesAsWritten) {
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string_view passwd, host;
        // Kept at 64 bits because parsing sets no port range: -1 and 70000 both come through
        // unchanged.
        std::int64_t port;
    };
    // Parsing ends at "--", at a lone "-", at an empty argument and at the first word without a
    // dash. What follows is not even checked, so "-port=abc" after "x" is no fault. A value is
    // split off at the first "=" only, which makes "-passwd=a=b" give "a=b", and a repeated option
    // keeps its last value.
    const Case cases[] = {
        {{"-passwd", "-host=x"}, "-host=x", "127.0.0.1", 3306},
        {{"-passwd", "-h"}, "-h", "127.0.0.1", 3306},
        {{"-passwd", "--"}, "--", "127.0.0.1", 3306},
        {{"-passwd="}, "", "127.0.0.1", 3306},
        {{"-passwd=a=b"}, "a=b", "127.0.0.1", 3306},
        {{"-passwd=a", "-passwd=b", "--passwd", "c"}, "c", "127.0.0.1", 3306},
        {{"-passwd=a", "--", "-passwd=b"}, "a", "127.0.0.1", 3306},
        {{"-passwd=a", "--", "-bogus"}, "a", "127.0.0.1", 3306},
        {{"-passwd=a", "run", "-host=x"}, "a", "127.0.0.1", 3306},
        {{"run", "-passwd=a"}, "", "127.0.0.1", 3306},
        {{"-passwd=a", "-", "-host=x"}, "a", "127.0.0.1", 3306},
        {{"-passwd=a", "", "-host=x"}, "a", "127.0.0.1", 3306},
        {{"x", "-port=abc", "-help"}, "", "127.0.0.1", 3306},
        {{"-port=-1", "-host=[::1]"}, "", "[::1]", -1},
        {{"-port", "70000"}, "", "127.0.0.1", 70000},
        {{"-port", "010"}, "", "127.0.0.1", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        CommandLine line = read(c.args);
        // Stops here on a fault, since the options would say nothing about the case; the message
        // tells which argument was refused.
        ASSERT_EQ(line.kind, CommandLine::Kind::run) << line.message;
        EXPECT_EQ(line.options.passwd, c.passwd);
        EXPECT_EQ(line.options.host, c.host);
        EXPECT_EQ(line.options.port, c.port);
    }
}

TEST(ReadCommandLine, AsksForHelp) {
    // Help wins as soon as it is reached, even with a value as in "-help=no", and the bad port
    // behind it is never looked at. Naming the type in the first element lets the loop deduce it
    // for the whole braced list.
    for (std::initializer_list<std::string_view> args :
         {std::initializer_list<std::string_view>{"-h"}, {"-help"}, {"--help"}, {"--h"},
          {"-help=no"}, {"-h=1"}, {"-passwd=a", "-help", "-port=abc"}}) {
        SCOPED_TRACE(describe(args));
        EXPECT_EQ(read(args).kind, CommandLine::Kind::help);
    }
}

TEST(ReadCommandLine, RefusesFaultyCommandLines) {
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string_view message;
    };
    // Names are case-sensitive, and the first fault ends the parsing, so "-bogus" hides a later
    // "-help". An unknown option is reported with one dash however it was written, while a syntax
    // fault repeats the argument with all its dashes. The quotes around a refused value escape a
    // quote inside it.
    const Case cases[] = {
        {{"-bogus"}, "flag provided but not defined: -bogus"},
        {{"--bogus=1"}, "flag provided but not defined: -bogus"},
        {{"-Host=x"}, "flag provided but not defined: -Host"},
        {{"-HELP"}, "flag provided but not defined: -HELP"},
        {{"---passwd=a"}, "bad flag syntax: ---passwd=******"},
        {{"-=a"}, "bad flag syntax: -=a"},
        {{"--=a"}, "bad flag syntax: --=a"},
        {{"---"}, "bad flag syntax: ---"},
        {{"-passwd"}, "flag needs an argument: -passwd"},
        {{"-host=x", "--port"}, "flag needs an argument: -port"},
        {{"-port=abc"}, R"(invalid value "abc" for flag -port: parse error)"},
        {{"-port="}, R"(invalid value "" for flag -port: parse error)"},
        {{"--port", "a\"b"}, R"(invalid value "a\"b" for flag -port: parse error)"},
        {{"-port", "9223372036854775808"},
         R"(invalid value "9223372036854775808" for flag -port: value out of range)"},
        {{"-port=x", "-bogus"}, R"(invalid value "x" for flag -port: parse error)"},
        {{"-bogus", "-help"}, "flag provided but not defined: -bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        CommandLine line = read(c.args);
        EXPECT_EQ(line.kind, CommandLine::Kind::fault);
        EXPECT_EQ(line.message, c.message);
    }
}

// A fault message keeps its form but shows the secret mask for anything that
// was meant as a password; a password option's name alone stays readable.
TEST(ReadCommandLine, FaultMessagesNeverShowAPassword) {
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string_view message;
    };
    // Masking goes by the option's name in any letter case, even where the argument is not a valid
    // option or was swallowed as the value of -port. Text run on to the name, as in
    // "-passwdCanary", is masked too. An empty value stays empty, and -host is shown in full, so
    // the mask is tied to password names and not to every value.
    const Case cases[] = {
        {{"---passwd=Canary"}, "bad flag syntax: ---passwd=******"},
        {{"----userpasswd=Canary"}, "bad flag syntax: ----userpasswd=******"},
        {{"---PassWD=Canary"}, "bad flag syntax: ---PassWD=******"},
        {{"---passwd="}, "bad flag syntax: ---passwd="},
        {{"---host=Canary"}, "bad flag syntax: ---host=Canary"},
        {{"-port", "-passwd=Canary"}, R"(invalid value "-passwd=******" for flag -port: parse error)"},
        {{"-port", "--userpasswd=Canary"}, R"(invalid value "--userpasswd=******" for flag -port: parse error)"},
        {{"-port", "-passwd"}, R"(invalid value "-passwd" for flag -port: parse error)"},
        {{"-passwdCanary"}, "flag provided but not defined: -passwd******"},
        {{"-Userpasswd:Canary"}, "flag provided but not defined: -Userpasswd******"},
        {{"-Passwd=Canary"}, "flag provided but not defined: -Passwd"},
        {{"-passwd", "Canary", "-userpasswd"}, "flag needs an argument: -userpasswd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        CommandLine line = read(c.args);
        EXPECT_EQ(line.kind, CommandLine::Kind::fault);
        EXPECT_EQ(line.message, c.message);
    }
}

TEST(UsageText, ListsOptionsByNameWithDefaults) {
    // The program name appears as it was given. An empty default is left out, as for -passwd, and
    // the user password's default shows as the mask.
    EXPECT_EQ(usageText("./01_Quarmet"),
              "Usage of ./01_Quarmet:\n"
              "  -host string\n"
              "    \tMySQL网络地址 (default \"127.0.0.1\")\n"
              "  -passwd string\n"
              "    \tMySQL 数据库 root 用户密码\n"
              "  -port int\n"
              "    \tMySQL端口 (default 3306)\n"
              "  -userpasswd string\n"
              "    \tMySQL 数据库 tarvex_sivra 用户密码 (default \"******\")\n");
}

// On Windows parseOptions reads the process's own wide command line, not the
// argv it is given, so these cases can only run where argv is the source.
#ifdef _WIN32
#define SKIP_WITHOUT_ARGV() GTEST_SKIP() << "the Windows build reads GetCommandLineW, not argv"
#else
// Expands to a harmless expression so that the semicolon after the macro still ends a statement.
// It is a macro and not a function because GTEST_SKIP returns from the function it stands in,
// which has to be the test itself.
#define SKIP_WITHOUT_ARGV() static_cast<void>(0)
#endif

TEST(ParseOptions, EndsTheRunOnHelpAndOnFaults) {
    SKIP_WITHOUT_ARGV();
    // argv needs writable characters, so the arguments are std::string objects that outlive the
    // calls, not literals.
    std::string program = "prog";
    std::string help = "-help";
    std::string bogus = "-bogus";
    char* helpArgv[] = {program.data(), help.data(), nullptr};
    char* bogusArgv[] = {program.data(), bogus.data(), nullptr};
    // EXPECT_EXIT runs the call in a child process, so its exit does not end the test run. The
    // pattern is matched against standard error: help prints the usage there and exits with 0, a
    // fault puts its message first and exits with 2.
    EXPECT_EXIT(parseOptions(2, helpArgv), testing::ExitedWithCode(0), "^Usage of prog:\n  -host");
    EXPECT_EXIT(parseOptions(2, bogusArgv), testing::ExitedWithCode(2),
                "^flag provided but not defined: -bogus\nUsage of prog:\n  -host");
}

// Every value given to a password option, in either form and however often,
// is overwritten where the process listing reads it; nothing else is.
TEST(ParseOptions, OverwritesPasswordValuesInTheArguments) {
    SKIP_WITHOUT_ARGV();
    // Two password values are given as separate arguments and one after "=". The last argument
    // looks like another, but it follows "--" and so is not an option.
    std::vector<std::string> args = {"prog",   "-passwd=Canary1", "-host",   "db",     "--userpasswd",
                                     "Canary2", "-passwd",        "Canary3", "--",     "-passwd=kept"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not be resized or moved until the
    // final comparison.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // Ends the array as main's argv does; the count passed below comes from args and leaves it
    // out.
    argv.push_back(nullptr);
    Options options = parseOptions(static_cast<int>(args.size()), argv.data());
    // The options hold the real values although the arguments no longer do, so each value must be
    // copied before it is overwritten.
    EXPECT_EQ(options.passwd, "Canary3");
    EXPECT_EQ(options.userpasswd, "Canary2");
    EXPECT_EQ(options.host, "db");
    const std::vector<std::string> expected = {"prog",    "-passwd=xxxxxxx", "-host",   "db", "--userpasswd",
                                               "xxxxxxx", "-passwd",         "xxxxxxx", "--", "-passwd=kept"};
    // Since argv points into args, this sees the overwriting itself. The length is kept, seven
    // characters for "Canary1", and so are the option name and the "=" in front of it.
    EXPECT_EQ(args, expected);
}

TEST(AddressHost, BracketsAnIpv6LiteralOnlyWhereTheConnectStringNeedsIt) {
    struct Case { std::string_view host; std::string_view address; };
    // A colon marks an IPv6 literal, and a zone such as "%eth0" goes inside the brackets with it.
    // A host already in brackets is not wrapped twice, and an empty one stays empty.
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"db.example.org", "db.example.org"},
                          Case{"::1", "[::1]"}, Case{"fe80::1%eth0", "[fe80::1%eth0]"},
                          Case{"[::1]", "[::1]"}, Case{"", ""}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(addressHost(c.host), c.address);
    }
}
