#include "mysql/library_text.h"

#include <charconv>

#include <fmt/format.h>

#include "common/text.h"

namespace {

bool isControl(std::int32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0) || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

}  // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        Utf8Char c = decodeUtf8(text);
        if (c.codePoint < 0)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
        else if (c.codePoint < 0x80 && isControl(c.codePoint))
            out += fmt::format("\\x{:02x}", c.codePoint);
        else if (isControl(c.codePoint))
            out += fmt::format("\\u{:04x}", c.codePoint);
        else
            out.append(text.substr(0, c.length));
        text.remove_prefix(c.length);
    }
    return out;
}

std::optional<int> trailingCode(std::string_view text) {
    if (!text.ends_with(')'))
        return std::nullopt;
    std::size_t open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return code;
}

std::string methodRefusal(const std::optional<std::string>& method) {
    if (!method)
        return "the server asked for an authentication plugin that the connect string does not allow";
    return fmt::format("Authentication plugin '{}' is not allowed by the connect string",
                       printableText(*method));
}
