/*
 * Runs pings and statements as callbacks given to the pool's withSession, which passes in the
 * MYSQL session to use. A callback hands back its outcome, and on failure a Left value tells the
 * pool what state the session is in. Statement calls share one Exchange between sending and
 * reading the answer. The plain exec goes through the builder form, and queryRow through query.
 */
#include "mysql/db_handle.h"

#include <fmt/format.h>

#include "mysql/internal/exchange.h"
#include "mysql/internal/prepared_query.h"
#include "mysql/internal/session_pool.h"
#include "mysql/internal/statement_batches.h"
#include "net/connection.h"

DbHandle::DbHandle(ConnectConfig config, std::chrono::seconds ioTimeout)
    : pool_(std::make_unique<SessionPool>(std::move(config), ioTimeout)) {}

// Defined here because destroying the unique_ptr needs SessionPool complete, and the header only
// declares it.
DbHandle::~DbHandle() = default;

Error DbHandle::ping() {
    return pool_->withSession([this](MYSQL* m) -> Used<Error> {
        Exchange pinging(after(serverAnswerLimit),
                         fmt::format("ping {}: timed out after {}", pool_->config().addr,
                                     limitText(serverAnswerLimit)));
        Error pinged = pinging.ping(m);
        if (pinged.ok())
            return {};
        // A session still mid-exchange must not go back to the pool.
        if (pinged.failure().kind == Failure::Kind::timedOut)
            return {pinged, Left::broken};
        return {pinged, leftBy(mysql_errno(m))};
    });
}

// Wraps fixed text as a builder that ignores the quoter. The captured view need only last until
// this call returns.
Error DbHandle::exec(std::string_view sql) {
    return exec([sql](const SqlQuoter&) { return std::string(sql); });
}

Error DbHandle::exec(const StatementBuilder& build) {
    Exchange statement;
    return pool_->withSession([&](MYSQL* m) -> Used<Error> {
        std::string sql = build(SqlQuoter(m));
        Error ran = statement.send(m, sql);
        // Results are read to the end although exec returns no rows, since the client library
        // refuses a new statement while results are pending.
        if (ran.ok())
            ran = drainResults(m, Drain::all, statement);
        if (ran.ok())
            return {};
        return {std::move(ran), leftBy(mysql_errno(m))};
    });
}

Result<std::size_t> DbHandle::enableStatementBatches(std::string_view closing) {
    Exchange probe;
    return pool_->withSession([&](MYSQL* m) { return switchOnBatches(m, probe, closing); });
}

Error DbHandle::execBatch(std::string_view text, std::size_t count) {
    Exchange batch(Reads::gathered);
    return pool_->withSession([&](MYSQL* m) { return runBatch(m, batch, text, count); });
}

Result<Rows> DbHandle::query(std::string_view sql) {
    Exchange statement;
    return pool_->withSession([&](MYSQL* m) -> Used<Result<Rows>> {
        if (Error sent = statement.send(m, sql); sent.failed())
            return {sent.failure(), leftBy(mysql_errno(m))};
        Result<Rows> rows = readRows(m, statement);
        // Decided before rows is moved from in the return below.
        Left left = rows ? Left::reusable : leftBy(mysql_errno(m));
        return {std::move(rows), left};
    });
}

Result<Rows> DbHandle::queryBound(std::string_view sql, std::string_view param) {
    Exchange statement;
    return pool_->withSession([&](MYSQL* m) { return runPreparedQuery(m, statement, sql, param); });
}

Result<std::optional<Row>> DbHandle::queryRow(std::string_view sql) {
    Result<Rows> rows = query(sql);
    if (!rows)
        return rows.failure();
    // No rows is a success with an empty optional, so a caller can tell it from a failed query.
    if (rows->empty())
        return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
}

void DbHandle::close() { pool_->close(); }
