/*
 * Runs a session's query, ping and result calls so that they end by one shared deadline. Each
 * method hands finishCall three forms of the same library call: start, resume and blocking. A
 * false answer becomes the timedOut failure; otherwise the library's own outcome decides.
 */
#include "mysql/session_calls.h"

#include "mysql/session_error.h"

Error BoundCalls::send(MYSQL* m, std::string_view sql) const {
    int failed = 0;
    if (!finishCall(
            mode_, m, until_,
            [&] { return mysql_real_query_start(&failed, m, sql.data(), sql.size()); },
            [&](int ready) { return mysql_real_query_cont(&failed, m, ready); },
            [&] { failed = mysql_real_query(m, sql.data(), sql.size()); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Error BoundCalls::ping(MYSQL* m) const {
    int failed = 0;
    if (!finishCall(
            mode_, m, until_, [&] { return mysql_ping_start(&failed, m); },
            [&](int ready) { return mysql_ping_cont(&failed, m, ready); },
            [&] { failed = mysql_ping(m); }))
        return timedOut();
    return failed != 0 ? Error(sessionError(m)) : Error();
}

Result<ResultSet> BoundCalls::store(MYSQL* m) const {
    MYSQL_RES* rows = nullptr;
    if (!finishCall(
            mode_, m, until_, [&] { return mysql_store_result_start(&rows, m); },
            [&](int ready) { return mysql_store_result_cont(&rows, m, ready); },
            [&] { rows = mysql_store_result(m); }))
        return timedOut();
    // A null result set passes as success here: storeResult asks the session whether the statement
    // failed or simply gave no rows.
    return ResultSet(rows);
}

Error BoundCalls::next(MYSQL* m) const {
    int next = 0;
    if (!finishCall(
            mode_, m, until_, [&] { return mysql_next_result_start(&next, m); },
            [&](int ready) { return mysql_next_result_cont(&next, m, ready); },
            [&] { next = mysql_next_result(m); }))
        return timedOut();
    // mysql_next_result gives 0 for another result, -1 for none left and a positive number for an
    // error, so -1 is no failure.
    return next > 0 ? Error(sessionError(m)) : Error();
}
