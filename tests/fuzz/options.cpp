// 01_Quarmet's command line: what a faulty one shows, and the usage text.
//
// Input: one argument per line. A password goes wherever the command line
// takes one: after an argument "-passwd=" or "-userpasswd=" (any number of
// minus signs) and as the argument after "-passwd" or "-userpasswd". The
// password is the first line, less any leading minus signs: a password that
// reads as an option where no password is due is the parser's to take.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "initialiser/options.h"
#include "tests/fuzz/canary.h"

namespace {

bool namesPassword(std::string_view arg, bool withEquals) {
    std::size_t minuses = arg.find_first_not_of('-');
    if (minuses == 0 || minuses == std::string_view::npos)
        return false;
    std::string_view name = arg.substr(minuses);
    if (withEquals) {
        if (!name.ends_with('='))
            return false;
        name.remove_suffix(1);
    }
    return name == "passwd" || name == "userpasswd";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    canary::Split input = canary::splitFirstLine(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string_view password = input.first;
    password.remove_prefix(std::min(password.find_first_not_of('-'), password.size()));
    const std::vector<std::string_view> written = canary::lines(input.rest);

    canary::requireHidden(password, {input.rest}, [&](std::string_view pass) {
        std::vector<std::string> args;
        for (std::string_view arg : written) {
            if (namesPassword(arg, true)) {
                args.push_back(std::string(arg) + std::string(pass));
            } else {
                args.emplace_back(arg);
                if (namesPassword(arg, false))
                    args.emplace_back(pass);
            }
        }
        std::vector<std::string_view> views(args.begin(), args.end());
        CommandLine line = readCommandLine(views);
        if (line.kind == CommandLine::Kind::run)
            return std::vector<std::string>{};
        return std::vector<std::string>{line.message, usageText("01_Quarmet")};
    });
    return 0;
}
