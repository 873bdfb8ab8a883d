/*
 * Reads the command line into Options. One table drives name lookup, value storage, masking and
 * the usage text, so an option added there reaches all four. parseOptions copies the words,
 * readCommandLine walks them without side effects and returns a run, a help request or a fault,
 * and parseOptions then acts on that outcome. Places of password values are collected on the way,
 * because argv can be overwritten only once the scan is done.
 */
#include "initialiser/options.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "common/console.h"
#include "mysql/connect_str.h"

namespace {

// Every option the command line takes, in the order the usage text lists
// them. A secret one holds a password: its value is hidden from other
// processes once read, and shows as the secret mask in a fault message.
struct OptionInfo {
    std::string_view name;
    std::string_view type;
    std::string_view help;
    std::string shownDefault;     // empty: no default is shown
    std::string Options::*value;  // none: the port, read as an integer
    bool secret = false;
};

// Built on the first call and kept until the program ends, so pointers into it stay valid. The
// shown defaults come from a default Options, which keeps the usage text in step with a real run,
// except that the service password appears only as the mask.
const std::vector<OptionInfo>& optionTable() {
    static const std::vector<OptionInfo> table = [] {
        const Options defaults;
        return std::vector<OptionInfo>{
            {"host", "string", "MySQL网络地址", quoted(defaults.host), &Options::host},
            {"passwd", "string", "MySQL 数据库 root 用户密码", "", &Options::passwd, true},
            {"port", "int", "MySQL端口", std::to_string(defaults.port), nullptr},
            {"userpasswd", "string", "MySQL 数据库 tarvex_sivra 用户密码", quoted(secretMask),
             &Options::userpasswd, true},
        };
    }();
    return table;
}

const OptionInfo* findOption(std::string_view name) {
    for (const OptionInfo& option : optionTable())
        if (option.name == name)
            return &option;
    return nullptr;
}

// "_" must stand between digits, or right after a base prefix.
bool underscoresFit(std::string_view digits, bool afterPrefix) {
    bool previousWasDigit = afterPrefix;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] == '_') {
            if (!previousWasDigit)
                return false;
            previousWasDigit = false;
        } else {
            previousWasDigit = true;
        }
    }
    // False after a trailing "_", so "1_" is refused while "1_000" passes. Empty digits give back
    // afterPrefix.
    return previousWasDigit;
}

// Only text is folded; lowerPrefix must already be in lower case.
bool startsWithFolded(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (lowerAscii(text[i]) != lowerPrefix[i])
            return false;
    }
    return true;
}

// An argument or name echoed in a fault message, with whatever follows the
// name -passwd or -userpasswd (in any case, behind any number of minus signs,
// with or without "=") as the secret mask: "---passwd=x" is refused as bad
// syntax, "-passwd=x" read as the value of -port, "-passwdx" is an unknown
// name, and each may still hold the operator's real password.
std::string maskedArgument(std::string_view arg) {
    // An argument of nothing but minus signs finds no name; the clamp to its size leaves rest
    // empty instead of making substr throw.
    std::size_t nameStart = std::min(arg.find_first_not_of('-'), arg.size());
    std::string_view rest = arg.substr(nameStart);
    for (const OptionInfo& option : optionTable()) {
        std::string_view name = option.name;
        if (!option.secret || rest.size() <= name.size() || !startsWithFolded(rest, name))
            continue;
        // For "---passwd=x" this is 3 + 6 + 1 = 10, so "---passwd=" stays readable and only the x
        // is masked. When nothing follows the "=", there is nothing to hide.
        std::size_t valueStart = nameStart + name.size() + (rest[name.size()] == '=' ? 1 : 0);
        if (valueStart == arg.size())
            break;
        return fmt::format("{}{}", arg.substr(0, valueStart), secretMask);
    }
    return std::string(arg);
}

// A null member pointer marks the port, the one option that is not text. Only the form and size of
// its literal are checked here, not whether it is a usable port number. On a fault the options
// stay unchanged.
Error setOption(Options& options, const OptionInfo& option, std::string_view value) {
    if (option.value != nullptr) {
        options.*option.value = value;
        return {};
    }
    ParsedInt port = parseIntLiteral(value);
    if (port.error != NumberError::none)
        return fmt::format("invalid value {} for flag -{}: {}", quoted(maskedArgument(value)), option.name,
                           port.error == NumberError::range ? "value out of range" : "parse error");
    options.port = port.value;
    return {};
}

}  // namespace

std::string addressHost(std::string_view host) {
    // A host without a colon, or one already in brackets, passes unchanged.
    if (host.find(':') == std::string_view::npos || host.starts_with('['))
        return std::string(host);
    return fmt::format("[{}]", host);
}

// If the build sets this to an empty text, main refuses to run unless -userpasswd is given.
std::string defaultUserpasswd() {
    return QUARMET_DEFAULT_USERPASSWD;
}

ParsedInt parseIntLiteral(std::string_view text) {
    const bool negative = takeSign(text);
    unsigned base = 10;
    bool prefixed = false;
    if (!text.empty() && text[0] == '0') {
        // The bit 0x20 folds "X", "O" and "B" to lower case. A prefix needs at least one character
        // after it: "0x" alone gets no marker, and its x is left among the octal digits.
        char marker = text.size() >= 3 ? static_cast<char>(text[1] | 0x20) : '\0';
        prefixed = true;
        if (marker == 'x' || marker == 'o' || marker == 'b') {
            base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
            text.remove_prefix(2);
        } else {
            // A bare leading 0 is octal; "0" alone is zero.
            base = 8;
            text.remove_prefix(1);
        }
    }
    // "0" leaves no text but counts as prefixed, so it passes where an empty argument fails.
    // "0_17" is read in base 8 as "_17", passes because "_" may follow the prefix, and yields 15.
    if ((text.empty() && !prefixed) || !underscoresFit(text, prefixed))
        return {0, NumberError::syntax};
    std::string digits;
    std::remove_copy(text.begin(), text.end(), std::back_inserter(digits), '_');
    return digitsValue(digits, base, negative);
}

CommandLine readCommandLine(std::span<const std::string_view> args) {
    CommandLine result;
    const auto fault = [&](std::string message) {
        result.kind = CommandLine::Kind::fault;
        result.message = std::move(message);
        return result;
    };
    std::size_t next = 0;
    while (next < args.size()) {
        std::string_view arg = args[next];
        // A lone "-" or a word without a minus sign ends the options; it and the words after it
        // are not read.
        if (arg.size() < 2 || arg[0] != '-')
            break;
        // "--" ends the options; two leading minus signs mean the same as one.
        if (arg == "--")
            break;
        std::size_t minuses = arg[1] == '-' ? 2 : 1;
        ++next;
        std::string_view name = arg.substr(minuses);
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return fault(fmt::format("bad flag syntax: {}", maskedArgument(arg)));
        std::size_t equals = name.find('=');
        bool hasValue = equals != std::string_view::npos;
        // Only the first "=" splits, so "-passwd=a=b" gives the value "a=b".
        std::string_view value = hasValue ? name.substr(equals + 1) : std::string_view();
        name = name.substr(0, equals);
        const OptionInfo* option = findOption(name);
        if (option == nullptr) {
            // Asked only after the table has no such name. Help wins over faults in later words,
            // but not over one met earlier.
            if (name == "help" || name == "h") {
                result.kind = CommandLine::Kind::help;
                return result;
            }
            return fault(fmt::format("flag provided but not defined: -{}", maskedArgument(name)));
        }
        // next has already moved on, and args lacks the program's name, so next is this word's
        // number in argv. "-passwd=abc" as first argument gives word 1, offset 11 - 3 = 8, length
        // 3.
        WordStretch where{next, arg.size() - value.size(), value.size()};
        if (!hasValue) {
            if (next == args.size())
                return fault(fmt::format("flag needs an argument: -{}", name));
            // The following word is the value even if it starts with a minus sign. After the
            // increment, next is that word's number.
            value = args[next++];
            where = WordStretch{next, 0, value.size()};
        }
        // Each occurrence is recorded, although a repeated option keeps just its last value: an
        // earlier password stands in argv too.
        if (option->secret)
            result.secretValues.push_back(where);
        if (Error set = setOption(result.options, *option, value); set.failed())
            return fault(set.error());
    }
    return result;
}

std::string usageText(std::string_view program) {
    std::string text = fmt::format("Usage of {}:\n", program);
    for (const OptionInfo& option : optionTable()) {
        text += fmt::format("  -{} {}\n    \t{}", option.name, option.type, option.help);
        if (!option.shownDefault.empty())
            text += fmt::format(" (default {})", option.shownDefault);
        text += '\n';
    }
    return text;
}

Options parseOptions(int argc, char** argv) {
    // args and the scan hold views into these strings, so words must outlive both.
    const std::vector<std::string> words = commandLineArgs(argc, argv);
    // argv may be empty, and then there is no program name to step over.
    std::vector<std::string_view> args(words.begin() + (words.empty() ? 0 : 1), words.end());
    CommandLine line = readCommandLine(args);
    std::string_view program = words.empty() ? "01_Quarmet" : std::string_view(words.front());
    switch (line.kind) {
        case CommandLine::Kind::run:
            // The options hold their own copies of the values, so overwriting argv does not change
            // them.
            hideCommandLineValues(argc, argv, line.secretValues);
            return line.options;
        case CommandLine::Kind::help:
            writeStderr(usageText(program));
            std::exit(0);
        case CommandLine::Kind::fault:
            writeStderr(line.message + "\n" + usageText(program));
            std::exit(2);
    }
    std::exit(2);
}
