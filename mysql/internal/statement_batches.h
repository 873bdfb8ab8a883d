#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <mysql.h>

#include "common/result.h"
#include "mysql/internal/exchange.h"
#include "mysql/internal/session_pool.h"

// The session's multi-statement mode switched on, and the server's packet
// size once a probe proves that the server now splits a text at its ";".
// The probe's last statement is 'closing', a statement without rows; it has
// run when the probe succeeds.
Used<Result<std::size_t>> switchOnBatches(MYSQL* m, const Exchange& exchange,
                                           std::string_view closing);

// 'count' statements joined into one text, their results read in order. A
// text alone does not serve the caller, which must name the statement that
// failed among those sent and, where the server could not read the text
// (Failure::Kind::unparsed), ask about that statement alone for the server's
// usual words on it: the failure's 'done' counts the statements that
// completed, or, when the results did not match the statements one for one,
// those before the first in doubt. A batch has no deadline: its statements,
// and the waits for their results, take as long as the server needs.
Used<Error> runBatch(MYSQL* m, const Exchange& exchange, std::string_view text,
                     std::size_t count);
