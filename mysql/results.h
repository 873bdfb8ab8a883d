#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mysql.h>

#include "common/handles.h"
#include "common/result.h"

using ResultSet = std::unique_ptr<MYSQL_RES, Releaser<mysql_free_result>>;
using Row = std::vector<std::string>;

using Rows = std::vector<Row>;

// How the library's two calls that walk a statement's results are made: as
// they are (straightCalls), or by a deadline (BoundCalls). A result set that
// could not be had is left to storeResult to tell from the session; the next
// result fails with the session's error, or with a time-out.
class ResultCalls {
public:
    virtual ~ResultCalls() = default;
    virtual Result<ResultSet> store(MYSQL* m) const = 0;  // as mysql_store_result
    virtual Error next(MYSQL* m) const = 0;               // as mysql_next_result
};

const ResultCalls& straightCalls();

// The current result set; none for a statement that gives no rows.
Result<ResultSet> storeResult(MYSQL* m, const ResultCalls& calls = straightCalls());

// On to the statement's next result.
Error nextResult(MYSQL* m, const ResultCalls& calls = straightCalls());

enum class Drain {
    all,      // the current result and every one after it
    current,  // the current result only
    rest,     // those after the current one, which was read already
};

// Reads and discards results of the statement at hand.
Error drainResults(MYSQL* m, Drain which, const ResultCalls& calls = straightCalls());

// The rows of the statement just sent, read one by one, then any further
// result discarded. The steps name two failures differently: the statement's
// result could not be had (Failure::Kind::call), or its rows could not be
// read to the end (Failure::Kind::rows).
Result<Rows> readRows(MYSQL* m);
