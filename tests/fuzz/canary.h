#pragma once

// What every fuzz target shares: the input read as lines, and the check that
// a password placed in the input never shows in a text the kit produced.
//
// A password shows when a stretch of it (six bytes or more, holding a letter
// or a digit) appears in a produced text. Texts may legitimately quote the
// rest of the input, and the fixed texts may hold any word, so a stretch
// counts only when it is not in the rest of the input and when the same run
// with a twin password (each letter and digit replaced by its neighbour in
// its class) shows the twin's stretch in the same way and the stretch no
// more: then the bytes came from the password and nowhere else. The twin
// keeps digits digits and hex letters hex letters, so the text around the
// password parses alike.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace canary {

inline constexpr std::size_t shortestStretch = 6;

// The input's first line and the rest after it.
struct Split {
    std::string_view first;
    std::string_view rest;
};

inline Split splitFirstLine(std::string_view input) {
    std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
        return {input, {}};
    return {input.substr(0, newline), input.substr(newline + 1)};
}

inline std::vector<std::string_view> lines(std::string_view input) {
    std::vector<std::string_view> result;
    for (;;) {
        std::size_t newline = input.find('\n');
        result.push_back(input.substr(0, newline));
        if (newline == std::string_view::npos)
            return result;
        input.remove_prefix(newline + 1);
    }
}

inline char neighbour(char c, char first, char last) {
    return c == last ? first : static_cast<char>(c + 1);
}

inline std::string twin(std::string_view password) {
    std::string result(password);
    for (char& c : result) {
        if (c >= '0' && c <= '9')
            c = neighbour(c, '0', '9');
        else if (c >= 'a' && c <= 'f')
            c = neighbour(c, 'a', 'f');
        else if (c >= 'A' && c <= 'F')
            c = neighbour(c, 'A', 'F');
        else if (c >= 'g' && c <= 'z')
            c = neighbour(c, 'g', 'z');
        else if (c >= 'G' && c <= 'Z')
            c = neighbour(c, 'G', 'Z');
    }
    return result;
}

// Written out by hand and kept out of the coverage feedback: a library search
// would hand the produced texts to the fuzzer as comparison operands, and it
// would spend its time copying fixed words into the password.
__attribute__((no_sanitize("coverage"))) inline bool contains(std::string_view haystack,
                                                                std::string_view needle) {
    if (needle.size() > haystack.size())
        return false;
    for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && haystack[at + i] == needle[i])
            ++i;
        if (i == needle.size())
            return true;
    }
    return false;
}

__attribute__((no_sanitize("coverage"))) inline bool anyContains(
    const std::vector<std::string>& texts, std::string_view needle) {
    for (const std::string& text : texts)
        if (contains(text, needle))
            return true;
    return false;
}

__attribute__((no_sanitize("coverage"))) inline bool holdsLetterOrDigit(std::string_view text) {
    for (char c : text)
        if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
            return true;
    return false;
}

// For the finding's report: control bytes escaped, the rest as it is.
inline std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Runs the kit once with the password and once with its twin; 'produce'
// returns every text the kit would show for that password. 'others' are the
// parts of the input outside the password. Stops the fuzzer on a leak.
inline void requireHidden(std::string_view password, std::initializer_list<std::string_view> others,
                          const std::function<std::vector<std::string>(std::string_view)>& produce) {
    if (password.size() < shortestStretch)
        return;
    const std::string other = twin(password);
    const std::vector<std::string> texts = produce(password);
    const std::vector<std::string> twinTexts = produce(other);
    for (std::size_t at = 0; at + shortestStretch <= password.size(); ++at) {
        std::string_view stretch = password.substr(at, shortestStretch);
        std::string_view twinStretch = std::string_view(other).substr(at, shortestStretch);
        if (!holdsLetterOrDigit(stretch))
            continue;
        bool elsewhere = false;
        for (std::string_view part : others)
            elsewhere = elsewhere || contains(part, stretch) || contains(part, twinStretch);
        // A stretch that stays when the password changes came from elsewhere:
        // the escapes of a quoted server text ("\xff]]]]]" holds "f]]]]]",
        // "\x1a]]]]]" its twin "a]]]]]") owe nothing to the password.
        if (elsewhere || !anyContains(texts, stretch) || !anyContains(twinTexts, twinStretch) ||
            anyContains(twinTexts, stretch))
            continue;
        std::fprintf(stderr, "password shown: \"%s\" in:\n", printable(stretch).c_str());
        for (const std::string& text : texts)
            std::fprintf(stderr, "  %s\n", printable(text).c_str());
        __builtin_trap();
    }
}

}  // namespace canary
