#include "mysql/db_handle.h"

#include <fmt/format.h>

#include "mysql/internal/statement_batches.h"
#include "mysql/internal/exchange.h"
#include "mysql/internal/prepared_query.h"
#include "mysql/internal/open_session.h"
#include "net/socket.h"

namespace {

// A session found broken before a statement could be sent on it (the peer let
// go of it while it was idle, or the send failed) is replaced, up to this many
// attempts in all; the last one always runs on a new session.
constexpr int maxAttempts = 3;
constexpr std::size_t maxIdleSessions = 2;

// A pooled session that its peer has closed or reset, or on which the peer has
// sent something unasked (a server ending an idle session says why first), is
// no longer fit for a statement. A half-closed socket still takes the send and
// only the read then finds the end, when the statement may already have been
// lost; a look at the socket finds it first, without a round trip.
bool peerLetGo(MYSQL* session) {
    Result<std::string> arrived = peekArrived(mysql_get_socket(session));
    return !arrived || !arrived->empty();
}

}  // namespace

DbHandle::DbHandle(ConnectConfig config, std::chrono::seconds ioTimeout)
    : config_(std::move(config)), ioTimeout_(ioTimeout), mode_(callModeFor(config_)) {}

void DbHandle::handBack(Session session) {
    idle_.push_back(std::move(session));
    if (idle_.size() > maxIdleSessions)
        idle_.erase(idle_.begin());
}

template <typename Use>
auto DbHandle::withSession(Use use) -> decltype(use(nullptr).outcome) {
    for (int attempt = 1;; ++attempt) {
        Session session;
        if (attempt < maxAttempts && !idle_.empty()) {
            session = std::move(idle_.back());
            idle_.pop_back();
            if (peerLetGo(session.get()))
                continue;
        } else {
            Result<Session> opened = openSession(config_, mode_, ioTimeout_);
            if (!opened)
                return opened.failure();
            session = std::move(*opened);
        }
        auto used = use(session.get());
        if (used.session == Left::unsent && attempt < maxAttempts)
            continue;
        if (used.session == Left::reusable)
            handBack(std::move(session));
        return std::move(used.outcome);
    }
}

Error DbHandle::ping() {
    return withSession([this](MYSQL* m) -> Used<Error> {
        Exchange pinging(mode_, after(phaseLimit),
                         fmt::format("ping {}: timed out after {}", config_.addr, limitText(phaseLimit)));
        Error pinged = pinging.ping(m);
        if (pinged)
            return {};
        // A session still mid-exchange must not go back to the pool.
        if (pinged.failure().kind == Failure::Kind::timedOut)
            return {pinged, Left::broken};
        return {pinged, leftBy(mysql_errno(m))};
    });
}

Error DbHandle::exec(std::string_view sql) {
    return exec([sql](const SqlQuoter&) { return std::string(sql); });
}

Error DbHandle::exec(const StatementBuilder& build) {
    Exchange statement(mode_);
    return withSession([&](MYSQL* m) -> Used<Error> {
        std::string sql = build(SqlQuoter(m));
        Error error = statement.send(m, sql);
        if (error)
            error = drainResults(m, Drain::all, statement);
        if (error)
            return {};
        return {std::move(error), leftBy(mysql_errno(m))};
    });
}

Result<std::size_t> DbHandle::enableStatementBatches(std::string_view closing) {
    Exchange probe(mode_);
    return withSession([&](MYSQL* m) { return switchOnBatches(m, probe, closing); });
}

Error DbHandle::execBatch(std::string_view text, std::size_t count) {
    Exchange batch(mode_);
    return withSession([&](MYSQL* m) { return runBatch(m, batch, text, count); });
}

Result<Rows> DbHandle::query(std::string_view sql) {
    Exchange statement(mode_);
    return withSession([&](MYSQL* m) -> Used<Result<Rows>> {
        if (Error sent = statement.send(m, sql); !sent)
            return {sent.failure(), leftBy(mysql_errno(m))};
        Result<Rows> rows = readRows(m, statement);
        Left left = rows ? Left::reusable : leftBy(mysql_errno(m));
        return {std::move(rows), left};
    });
}

Result<Rows> DbHandle::queryBound(std::string_view sql, std::string_view param) {
    Exchange statement(mode_);
    return withSession([&](MYSQL* m) { return runPreparedQuery(m, sql, param); });
}

Result<std::optional<Row>> DbHandle::queryRow(std::string_view sql) {
    Result<Rows> rows = query(sql);
    if (!rows)
        return rows.failure();
    if (rows->empty())
        return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
}

void DbHandle::close() { idle_.clear(); }
