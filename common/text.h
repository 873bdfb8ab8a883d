#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

// One UTF-8 sequence read from the front of a text. An invalid or truncated
// sequence reads as one byte with codePoint -1.
struct Utf8Char {
    std::int32_t codePoint;
    std::size_t length;
};
Utf8Char decodeUtf8(std::string_view text);

// Every invalid UTF-8 sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

bool isUnicodeSpace(std::int32_t codePoint);

// Whether a terminal shows the character as itself. Controls, format
// characters (the invisible ones and the bidirectional controls, which
// reorder what is read around them), separators other than the plain space,
// the blank fillers, variation selectors, tags and private-use characters
// are not printable: every text the kit shows escapes them.
bool isPrintable(std::int32_t codePoint);

// "0" to "9" and nothing else: no other script's digits, whatever the locale.
bool isDecimalDigit(char c);

// The value of a digit in any base up to 36: "0" to "9", then the letters in
// either case. -1 for any other character.
int digitValue(char c);

// The value of a hexadecimal digit, or -1 for any other character.
int hexDigitValue(char c);

// ASCII letters in lower case, every other byte as it is: the kit's keywords
// and names are ASCII, and a byte of a UTF-8 sequence must stay what it is.
char lowerAscii(char c);
std::string lowerAscii(std::string_view text);

// Whether the text starts with a UTF-8 byte-order mark, which editors such as
// Notepad write and which is no part of what the text says; and the text
// without it.
bool startsWithByteOrderMark(std::string_view text);
std::string_view withoutByteOrderMark(std::string_view text);

// Removes every Unicode white-space character at both ends; a byte-order
// mark is not white space.
std::string_view trimSpace(std::string_view text);

// How escapedText writes what it escapes: numeric only ("\x0a", "\u202e"),
// or as a quoted value, which also names the common controls ("\n", "\t")
// and escapes its own quotes and backslashes.
enum class EscapeStyle { numeric, quotedValue };

// Valid, printable UTF-8: each byte that is not UTF-8 becomes "\xNN", each
// character that isPrintable refuses "\xNN", "\uNNNN" or "\UNNNNNNNN".
std::string escapedText(std::string_view text, EscapeStyle style = EscapeStyle::numeric);

// What the console is given: escapedText, but line feeds and tabs stay, since
// the kit's own texts lay themselves out with them (the usage text, the hint
// under a fatal line).
std::string terminalText(std::string_view text);

// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8 (the "%q" of messages).
std::string quoted(std::string_view text);

enum class NumberError { none, syntax, range };

// A parser's own result rather than Result<T>: callers word the two failures
// differently ("parse error" beside "value out of range" for an option, a
// plain 0 for a version piece), so the kind of failure outlives the call.
struct ParsedInt {
    std::int64_t value = 0;
    NumberError error = NumberError::none;
};

// An optional "+" or "-" and one or more ASCII digits, in the signed 64-bit
// range; leading zeros allowed.
ParsedInt parseDecimal(std::string_view text);

// Takes a leading "+" or "-" off the text: true when it was a "-".
bool takeSign(std::string_view& text);

// Digits of the base, nothing else, read as a magnitude that is then negated
// when asked, in the signed 64-bit range. No digits read as 0. A character
// that is no digit of the base is a syntax error even after an overflow.
ParsedInt digitsValue(std::string_view digits, unsigned base, bool negative);

// "invalid syntax" or "value out of range".
std::string_view numberErrorText(NumberError error);
