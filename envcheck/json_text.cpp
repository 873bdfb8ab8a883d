#include "envcheck/json_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"

namespace {

std::optional<int> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    int value = 0;
    for (char c : text.substr(at, 4)) {
        int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The reader refuses a lone surrogate escape, though the text is well-formed;
// it reads as U+FFFD, like any other sequence that is not a character.
std::size_t scanString(std::string& text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size()) {
        if (text[i] == '"')
            return i + 1;
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        std::optional<int> unit = i + 1 < text.size() && text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
        if (!unit) {
            i += 2;
            continue;
        }
        if (isHighSurrogate(*unit) && text.compare(i + 6, 2, "\\u") == 0) {
            std::optional<int> next = hex4(text, i + 8);
            if (next && isLowSurrogate(*next)) {
                i += 12;
                continue;
            }
        }
        if (isHighSurrogate(*unit) || isLowSurrogate(*unit))
            text.replace(i + 2, 4, "fffd");
        i += 6;
    }
    return i;
}

// The reader stops at a number too large for a double, though the text is
// well-formed. No such number can fill a field and messages quote the
// original, so a number that is not a plain integer becomes a zero of the same
// length. Returns the end, or nothing where the reader stops on a malformed
// number.
std::optional<std::size_t> scanNumber(std::string& text, std::size_t at) {
    std::size_t i = at;
    const auto digitsFrom = [&](std::size_t from) {
        while (i < text.size() && isDecimalDigit(text[i]))
            ++i;
        return i - from;
    };
    if (text[i] == '-')
        ++i;
    std::size_t intStart = i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (digitsFrom(i) == 0)
        return std::nullopt;
    bool whole = i - intStart <= 20;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digitsFrom(i) == 0)
            return std::nullopt;
        whole = false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digitsFrom(i) == 0)
            return std::nullopt;
        whole = false;
    }
    if (!whole) {
        std::size_t length = i - intStart;
        text.replace(intStart, length, "0e" + std::string(length - 2, '0'));
    }
    return i;
}

// Where the reader stopped in its own copy, which has three bytes for every
// invalid byte of the file.
std::size_t fileOffset(std::string_view file, std::size_t readerOffset) {
    std::size_t offset = 0;
    std::size_t read = 0;
    while (offset < file.size() && read < readerOffset) {
        Utf8Char c = decodeUtf8(file.substr(offset));
        read += c.codePoint < 0 ? 3 : c.length;
        offset += c.length;
    }
    // The reader counts the end of input as one more byte read.
    return offset + (readerOffset - std::min(read, readerOffset));
}

// The reader quotes the text it read last, which may be anything from the
// file, a password included; position and cause are all the operator needs.
std::string withoutLastRead(std::string_view cause, std::string_view lastRead) {
    std::string quote = fmt::format("; last read: '{}'", lastRead);
    std::size_t at = cause.find(quote);
    if (at != std::string_view::npos)
        return fmt::format("{}{}", cause.substr(0, at), cause.substr(at + quote.size()));
    // Should the quote ever read otherwise, what follows it goes too.
    return std::string(cause.substr(0, cause.find("; last read: ")));
}

}  // namespace

// Past the first place the reader would stop, nothing here matters, so the
// scan simply ends there.
ScannedText scanText(std::string_view original) {
    ScannedText scanned{std::string(original), {}};
    std::string& text = scanned.text;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '}' ||
            c == ']') {
            ++i;
            continue;
        }
        scanned.tokenStarts.push_back(i);
        if (c == '{' || c == '[') {
            ++i;
        } else if (c == '"') {
            i = scanString(text, i);
        } else if (c == 't' || c == 'n') {
            i += 4;
        } else if (c == 'f') {
            i += 5;
        } else if (c == '-' || isDecimalDigit(c)) {
            std::optional<std::size_t> end = scanNumber(text, i);
            if (!end)
                break;
            i = *end;
        } else {
            break;
        }
    }
    return scanned;
}

std::string syntaxErrorText(std::string_view file, std::size_t readerOffset, std::string_view what,
                            std::string_view lastRead) {
    std::size_t detail = what.find(": ");
    std::string cause = detail == std::string_view::npos ? std::string("syntax error")
                                                         : withoutLastRead(what.substr(detail + 2), lastRead);
    std::size_t offset = fileOffset(file, readerOffset);
    std::string_view before = file.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t lastBreak = before.rfind('\n');
    std::size_t column = lastBreak == std::string_view::npos ? offset : offset - lastBreak - 1;
    return fmt::format("parse error at line {}, column {}: {}", line, column, cause);
}
