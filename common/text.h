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

// The value of a hexadecimal digit, or -1 for any other character.
int hexDigitValue(char c);

// The text without a leading UTF-8 byte-order mark, which editors such as
// Notepad write and which is no part of what the text says.
std::string_view withoutByteOrderMark(std::string_view text);

// Removes every Unicode white-space character at both ends; a byte-order
// mark is not white space.
std::string_view trimSpace(std::string_view text);

// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8 (the "%q" of messages).
std::string quoted(std::string_view text);

enum class NumberError { none, syntax, range };

struct ParsedInt {
    std::int64_t value = 0;
    NumberError error = NumberError::none;
};

// An optional "+" or "-" and one or more ASCII digits, in the signed 64-bit
// range; leading zeros allowed.
ParsedInt parseDecimal(std::string_view text);

// "invalid syntax" or "value out of range".
std::string_view numberErrorText(NumberError error);
