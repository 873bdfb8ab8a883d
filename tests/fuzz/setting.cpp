// The settings file as 02_Sollvane decodes it, and the reason it shows when
// the file does not load.
//
// Input: the password on the first line, the file's text after it. Every
// "<P>" in the text that stands inside a JSON string (the Pass value, the
// connect string's password) becomes the password; anywhere else it is
// dropped, since a password is always a string in the file. The password
// loses its quotes, backslashes and control bytes so that it stays inside
// the string it was put in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "envcheck/setting.h"
#include "tests/fuzz/canary.h"

namespace {

constexpr std::string_view placeholder = "<P>";

std::string plainString(std::string_view text) {
    std::string plain;
    for (char c : text)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            plain += c;
    return plain;
}

std::string fillIn(std::string_view text, std::string_view password) {
    std::string filled;
    bool inString = false;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(placeholder)) {
            if (inString)
                filled += password;
            at += placeholder.size();
            continue;
        }
        char c = text[at];
        if (inString && c == '\\' && at + 1 < text.size()) {
            filled += text.substr(at, 2);
            at += 2;
            continue;
        }
        if (c == '"')
            inString = !inString;
        filled += c;
        ++at;
    }
    return filled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    canary::Split input = canary::splitFirstLine(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string password = plainString(input.first);

    canary::requireHidden(password, {input.rest}, [&](std::string_view pass) {
        Setting setting;
        if (Result<Setting> decoded = decodeSetting(fillIn(input.rest, pass), setting); !decoded)
            return std::vector<std::string>{decoded.error()};
        return std::vector<std::string>{};
    });
    return 0;
}
