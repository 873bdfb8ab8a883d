#include "mysql/internal/duration.h"

#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "common/text.h"

namespace {

constexpr std::uint64_t durationLimit = std::uint64_t{1} << 63;

std::uint64_t unitNanoseconds(std::string_view unit) {
    static const std::map<std::string_view, std::uint64_t, std::less<>> units = {
        {"ns", 1},
        {"us", 1'000},
        {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
        {"\xCE\xBCs", 1'000},  // U+03BC Greek mu
        {"ms", 1'000'000},
        {"s", 1'000'000'000},
        {"m", 60'000'000'000},
        {"h", 3'600'000'000'000},
    };
    auto found = units.find(unit);
    return found == units.end() ? 0 : found->second;
}

struct Pair {
    std::uint64_t whole = 0;
    long double fraction = 0;
    std::string_view unit;
};

// One number and its unit from the front of the text; a number too large
// for the range comes back as nullopt, as does one without digits.
std::optional<Pair> readPair(std::string_view& text) {
    Pair pair;
    bool digits = false;
    while (!text.empty() && isDecimalDigit(text[0])) {
        if (pair.whole > (durationLimit - 1) / 10)
            return std::nullopt;
        pair.whole = pair.whole * 10 + static_cast<std::uint64_t>(text[0] - '0');
        digits = true;
        text.remove_prefix(1);
    }
    if (!text.empty() && text[0] == '.') {
        text.remove_prefix(1);
        long double scale = 1;
        while (!text.empty() && isDecimalDigit(text[0])) {
            scale *= 10;
            pair.fraction += static_cast<long double>(text[0] - '0') / scale;
            digits = true;
            text.remove_prefix(1);
        }
    }
    if (!digits)
        return std::nullopt;
    std::size_t unitLength = 0;
    while (unitLength < text.size() && text[unitLength] != '.' && !isDecimalDigit(text[unitLength]))
        ++unitLength;
    pair.unit = text.substr(0, unitLength);
    text.remove_prefix(unitLength);
    return pair;
}

}  // namespace

Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
    const std::string_view original = text;
    const Failure invalid{fmt::format("invalid duration {}", quoted(original))};
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text == "0")
        return std::chrono::nanoseconds{0};
    if (text.empty())
        return invalid;
    std::uint64_t total = 0;
    while (!text.empty()) {
        std::optional<Pair> pair = readPair(text);
        if (!pair)
            return invalid;
        if (pair->unit.empty())
            return Failure{fmt::format("missing unit in duration {}", quoted(original))};
        std::uint64_t unit = unitNanoseconds(pair->unit);
        if (unit == 0)
            return Failure{fmt::format("unknown unit {} in duration {}", quoted(pair->unit),
                                       quoted(original))};
        if (pair->whole > durationLimit / unit)
            return invalid;
        std::uint64_t value = pair->whole * unit +
                              static_cast<std::uint64_t>(pair->fraction * static_cast<long double>(unit));
        if (value > durationLimit || (total += value) > durationLimit)
            return invalid;
    }
    if (negative)
        return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
    if (total > durationLimit - 1)
        return invalid;
    return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}
