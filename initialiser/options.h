#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "common/word_stretch.h"

// The service account's password when -userpasswd is not given; a build
// setting, so that no password is written into the sources.
std::string defaultUserpasswd();

struct Options {
    std::string host = "127.0.0.1";
    std::int64_t port = 3306;
    std::string passwd;  // the MySQL root password
    std::string userpasswd = defaultUserpasswd();
};

// What the command line asks for: a run with these options, the usage text
// (help), or a faulty command line with its message, which shows any
// password value as the secret mask.
struct CommandLine {
    enum class Kind { run, help, fault };
    Kind kind = Kind::run;
    Options options;
    std::string message;
    // Every -passwd and -userpasswd value read, in bytes of its word; the
    // first argument is word 1, after the program's name.
    std::vector<WordStretch> secretValues;
};

CommandLine readCommandLine(std::span<const std::string_view> args);

std::string usageText(std::string_view program);

// Parses the command line; writes the usage text and ends the process itself
// on help (status 0) and on a faulty command line (status 2). The password
// values in argv are overwritten once read, so that process listings no
// longer show them.
Options parseOptions(int argc, char** argv);

// The host as the connect string's tcp(...) address takes it. An IPv6
// literal typed without brackets ("::1") gets them: otherwise its last group
// would read as the port and the -port given would be lost.
std::string addressHost(std::string_view host);

// An integer literal: optional sign, then decimal digits, or digits after
// 0x, 0o, a bare leading 0 or 0b; "_" may stand between digits.
ParsedInt parseIntLiteral(std::string_view text);
