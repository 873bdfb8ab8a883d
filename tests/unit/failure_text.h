#pragma once

#include <optional>
#include <string>

#include "common/result.h"

// What a call reported, in the form a table of cases states it: nothing for a
// success, else the failure's text.
template <typename Outcome>
std::optional<std::string> failureText(const Outcome& outcome) {
    if (outcome.ok())
        return std::nullopt;
    return outcome.error();
}
