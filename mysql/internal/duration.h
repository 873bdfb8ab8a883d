#pragma once

#include <chrono>
#include <string_view>

#include "common/result.h"

// One or more pairs of a decimal number (a fraction allowed) and a unit (ns,
// us, ms, s, m, h), written together as in "1h30m"; a bare "0" too. A failure
// names the text.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);
