/*
 * Turns raw bytes into text that can be shown, trimmed or read as a number. The repairing,
 * trimming and escaping loops ask decodeUtf8 for one character, judge its code point and drop the
 * length it reports, which is at least 1, so they come to an end. They test for empty text first,
 * because decodeUtf8 reads the first byte unasked. The number parsers look at single ASCII
 * characters and hand errors back as values.
 */
#include "common/text.h"

#include <limits>

#include <fmt/format.h>

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Utf8Char decodeUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Code point -1 with length 1 lets a caller step over just the bad byte and try again at the
    // next.
    const Utf8Char invalid{-1, 1};
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length;
    std::int32_t codePoint;
    std::int32_t minimum;
    // C0 and C1 could only begin overlong ASCII, and leads above F4 would pass U+10FFFF, so both
    // end up invalid, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    if (text.size() < length)
        return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return invalid;
        // Each continuation byte adds six bits: E4 BD A0 gives 0x4, then 0x13D, then 0x4F60.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Catches what the lead byte cannot show: E0 80 80 decodes to 0, below its minimum of 0x800,
    // and ED A0 80 to the surrogate 0xD800.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return invalid;
    return {codePoint, length};
}

// Each bad byte becomes its own U+FFFD, so a character cut off after E4 BD gives two of them, and
// the result can be longer than the input.
std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        Utf8Char c = decodeUtf8(text);
        if (c.codePoint < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(0, c.length));
        text.remove_prefix(c.length);
    }
    return out;
}

bool isUnicodeSpace(std::int32_t c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Letters count up to 35 for 'z', so the caller must still compare the value with its base.
int digitValue(char c) {
    if (isDecimalDigit(c))
        return c - '0';
    char lower = lowerAscii(c);
    if (lower >= 'a' && lower <= 'z')
        return lower - 'a' + 10;
    return -1;
}

int hexDigitValue(char c) {
    int value = digitValue(c);
    // The -1 for a character that is no digit is below 16 too and passes through; 'g' gives 16 and
    // becomes -1.
    return value < 16 ? value : -1;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = lowerAscii(c);
    return lower;
}

bool startsWithByteOrderMark(std::string_view text) { return text.starts_with(byteOrderMark); }

std::string_view withoutByteOrderMark(std::string_view text) {
    return startsWithByteOrderMark(text) ? text.substr(byteOrderMark.size()) : text;
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty()) {
        Utf8Char c = decodeUtf8(text);
        if (!isUnicodeSpace(c.codePoint))
            break;
        text.remove_prefix(c.length);
    }
    // Walk back to the start of the last sequence; at most four bytes.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        Utf8Char c = decodeUtf8(text.substr(start));
        // A broken tail is not a space and stays. For 'A' followed by 80, the walk back reaches
        // 'A', whose length of 1 ends short of the text.
        if (c.codePoint < 0 || start + c.length != text.size()) {
            break;
        }
        if (!isUnicodeSpace(c.codePoint))
            break;
        text.remove_suffix(c.length);
    }
    return text;
}

bool isPrintable(std::int32_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0xAD)
        return false;
    if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
        (c >= 0x205F && c <= 0x206F) || c == 0x1680 || c == 0x3000 || c == 0xFEFF)
        return false;
    if ((c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
        return false;
    // Marks and fillers a terminal draws as nothing, or as a blank that is no
    // space: the Arabic letter mark reorders like the bidirectional controls,
    // the combining grapheme joiner, the variation selectors and the tags
    // change or hide what stands beside them.
    if (c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x180E ||
        c == 0x3164 || c == 0xFFA0 || (c >= 0xFE00 && c <= 0xFE0F) ||
        (c >= 0xE0000 && c <= 0xE007F))
        return false;
    return true;
}

namespace {

// The escapes a quoted value names its common controls by.
char namedEscape(std::int32_t c) {
    switch (c) {
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        default: return '\0';
    }
}

void appendEscape(std::string& out, std::int32_t c, EscapeStyle style) {
    if (char letter = style == EscapeStyle::quotedValue ? namedEscape(c) : '\0') {
        out += '\\';
        out += letter;
    } else if (c < 0x80) {
        out += fmt::format("\\x{:02x}", c);
    } else if (c < 0x10000) {
        out += fmt::format("\\u{:04x}", c);
    } else {
        out += fmt::format("\\U{:08x}", c);
    }
}

// The one escaping loop: keepLayout lets line feeds and tabs through.
std::string escaped(std::string_view text, EscapeStyle style, bool keepLayout) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        Utf8Char c = decodeUtf8(text);
        // Has to come before the isPrintable test, which refuses line feeds and tabs like other
        // controls.
        if (keepLayout && (c.codePoint == '\n' || c.codePoint == '\t')) {
            out += static_cast<char>(c.codePoint);
        } else if (c.codePoint < 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
        } else if (style == EscapeStyle::quotedValue && (c.codePoint == '"' || c.codePoint == '\\')) {
            // Escaped so that a quote inside the value cannot be taken for the closing one that
            // quoted adds.
            out += '\\';
            out += static_cast<char>(c.codePoint);
        } else if (isPrintable(c.codePoint)) {
            out.append(text.substr(0, c.length));
        } else {
            appendEscape(out, c.codePoint, style);
        }
        text.remove_prefix(c.length);
    }
    return out;
}

}  // namespace

std::string escapedText(std::string_view text, EscapeStyle style) {
    return escaped(text, style, false);
}

std::string terminalText(std::string_view text) {
    return escaped(text, EscapeStyle::numeric, true);
}

std::string quoted(std::string_view text) {
    return '"' + escapedText(text, EscapeStyle::quotedValue) + '"';
}

// Takes one sign at most; the second '-' of "--5" stays and digitsValue refuses it.
bool takeSign(std::string_view& text) {
    if (text.empty() || (text[0] != '+' && text[0] != '-'))
        return false;
    bool negative = text[0] == '-';
    text.remove_prefix(1);
    return negative;
}

ParsedInt parseDecimal(std::string_view text) {
    const bool negative = takeSign(text);
    // digitsValue reads no digits as 0, so empty text and a lone sign must be turned away here.
    if (text.empty())
        return {0, NumberError::syntax};
    return digitsValue(text, 10, negative);
}

ParsedInt digitsValue(std::string_view digits, unsigned base, bool negative) {
    constexpr std::uint64_t positiveLimit = std::numeric_limits<std::int64_t>::max();
    // The negative side reaches one further, so -9223372036854775808 still fits.
    const std::uint64_t limit = negative ? positiveLimit + 1 : positiveLimit;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : digits) {
        int value = digitValue(c);
        if (value < 0 || static_cast<unsigned>(value) >= base)
            return {0, NumberError::syntax};
        auto digit = static_cast<std::uint64_t>(value);
        // Tested before multiplying, so magnitude cannot wrap: in base 10, 922337203685477580
        // takes a 7 under the positive limit but not an 8. The loop runs on after an overflow, so
        // a bad character further along still reports syntax.
        if (magnitude > (limit - digit) / base)
            overflow = true;
        else
            magnitude = magnitude * base + digit;
    }
    if (overflow)
        return {0, NumberError::range};
    // Negated while unsigned, since a magnitude of 2^63 has no positive int64_t to negate.
    if (negative)
        return {static_cast<std::int64_t>(0 - magnitude), NumberError::none};
    return {static_cast<std::int64_t>(magnitude), NumberError::none};
}

std::string_view numberErrorText(NumberError error) {
    return error == NumberError::range ? "value out of range" : "invalid syntax";
}
