/*
 * Makes text from the client library or the server fit to show, and reads the number that ends an
 * error message.
 */
#include "mysql/library_text.h"

#include <charconv>

#include <fmt/format.h>

#include "common/text.h"

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // The loop ends only if the decoded length is at least 1, for an invalid byte too. A
        // refused character below 0x80 takes the short form: 0x1b becomes "\x1b".
        Utf8Char c = decodeUtf8(text);
        if (c.codePoint < 0)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
        else if (isPrintable(c.codePoint))
            out.append(text.substr(0, c.length));
        else if (c.codePoint < 0x80)
            out += fmt::format("\\x{:02x}", c.codePoint);
        else if (c.codePoint < 0x10000)
            out += fmt::format("\\u{:04x}", c.codePoint);
        else
            out += fmt::format("\\U{:08x}", c.codePoint);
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
    // Leaves out both parentheses: for "(111)", open is 0 and the size 5, so 3 characters remain.
    std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // Parsing stops at the first non-digit, so "(12a)" fails the end check; "()" and a number too
    // large for int set the error. A minus sign is accepted: "(-2)" gives -2.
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
