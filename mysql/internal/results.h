#pragma once

#include <mysql.h>

#include "common/result.h"
#include "mysql/internal/exchange.h"
#include "mysql/rows.h"

// The calls below walk a statement's results within 'exchange' (by its
// deadline, or as long as they take). A result set that could not be had
// fails with the session's error, a call still running at the exchange's
// deadline with its time-out.

// The current result set; none for a statement that gives no rows.
Result<ResultSet> storeResult(MYSQL* m, const Exchange& exchange);

enum class Drain {
    all,      // the current result and every one after it
    current,  // the current result only
    rest,     // those after the current one, which was read already
};

// Reads and discards results of the statement at hand.
Error drainResults(MYSQL* m, Drain which, const Exchange& exchange);

// The rows of the statement just sent, read one by one, then any further
// result discarded. The steps name two failures differently: the statement's
// result could not be had (Failure::Kind::call), or its rows could not be
// read to the end (Failure::Kind::rows).
Result<Rows> readRows(MYSQL* m, const Exchange& exchange);
