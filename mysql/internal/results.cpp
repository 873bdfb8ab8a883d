/*
 * Reads a session's results in the order the server sends them. Rows that are wanted are streamed
 * one at a time from the current result, and whatever follows goes to the draining loop, which
 * stores and drops each result. Both paths consult the field count when no result set comes back.
 */
#include "mysql/internal/results.h"

#include "mysql/internal/error_text.h"

Result<ResultSet> storeResult(MYSQL* m, const Exchange& exchange) {
    Result<ResultSet> rows = exchange.store(m);
    // A null result set means one of two things: a field count of 0 is a statement without rows,
    // any other count a result set that got lost.
    if (rows && !*rows && mysql_field_count(m) != 0)
        return Failure{sessionError(m)};
    return rows;
}

Error drainResults(MYSQL* m, Drain which, const Exchange& exchange) {
    if (which != Drain::rest) {
        if (Result<ResultSet> rows = storeResult(m, exchange); !rows)
            return rows.failure();
        if (which == Drain::current)
            return {};
    }
    while (mysql_more_results(m)) {
        if (Error next = exchange.next(m); next.failed())
            return next;
        if (Result<ResultSet> rows = storeResult(m, exchange); !rows)
            return rows.failure();
    }
    return {};
}

Result<Rows> readRows(MYSQL* m, const Exchange& exchange) {
    ResultSet rows(mysql_use_result(m));
    if (!rows) {
        if (mysql_field_count(m) != 0)
            return Failure{sessionError(m)};
        return Rows();
    }
    Rows read;
    unsigned int columns = mysql_num_fields(rows.get());
    for (;;) {
        Result<MYSQL_ROW> row = exchange.fetchRow(m, rows.get());
        if (!row)
            return Failure{row.error(), Failure::Kind::rows};
        // Null marks the end of the rows but also a read that failed; the mysql_errno check after
        // the loop tells them apart.
        if (*row == nullptr)
            break;
        unsigned long* lengths = mysql_fetch_lengths(rows.get());
        Row& values = read.emplace_back();
        // Copying by length keeps zero bytes inside a value; an SQL NULL becomes an empty string.
        for (unsigned int i = 0; i < columns; ++i)
            values.emplace_back((*row)[i] ? std::string((*row)[i], lengths[i]) : std::string());
    }
    if (mysql_errno(m) != 0)
        return Failure{sessionError(m), Failure::Kind::rows};
    rows.reset();
    if (Error rest = drainResults(m, Drain::rest, exchange); rest.failed())
        return Failure{rest.error(), Failure::Kind::rows};
    return read;
}
