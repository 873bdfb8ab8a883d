#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <mysql.h>

#include "common/result.h"
#include "mysql/session_io.h"
#include "mysql/session_use.h"

// Why statements sent together in one text failed. A text alone does not
// serve the caller, which must name the statement that failed among those
// sent and, where the server could not read the text, ask about that
// statement alone for the server's usual words on it.
struct BatchFailure {
    std::string text;
    // Statements that completed, from the first on; when the results did not
    // match the statements one for one, those before the first in doubt.
    std::size_t done = 0;
    bool unparsed = false;  // the server could not read the text, so it did nothing
};

// Empty when every statement of the batch completed.
using BatchError = std::optional<BatchFailure>;

// The session's multi-statement mode switched on, and the server's packet
// size once a probe proves that the server now splits a text at its ";".
// The probe's last statement is 'closing', a statement without rows; it has
// run when the probe succeeds.
Used<Result<std::size_t>> switchOnBatches(MYSQL* m, std::string_view closing);

// 'count' statements joined into one text, their results read in order.
Used<BatchError> runBatch(MYSQL* m, std::string_view text, std::size_t count);
