/*
 * Takes the number out of a library error text and words the refusal of a login method.
 */
#include "mysql/internal/library_text.h"

#include <charconv>

#include <fmt/format.h>

#include "common/text.h"

std::optional<int> trailingCode(std::string_view text) {
    if (!text.ends_with(')'))
        return std::nullopt;
    std::size_t open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    // For "x (111)", open is 2 and the size 7, so three characters from index 3 are taken: "111".
    std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // Empty brackets, a stray character or an overflow give nothing; a minus sign is accepted.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return code;
}

std::string methodRefusal(const std::optional<std::string>& method) {
    if (!method)
        return "the server asked for an authentication plugin that the connect string does not allow";
    // The name is the server's; a line break in it would split the fatal line.
    return fmt::format("Authentication plugin '{}' is not allowed by the connect string",
                       escapedText(*method));
}
