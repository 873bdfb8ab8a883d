#include "mysql/internal/statement_batches.h"

#include <vector>

#include <mysqld_error.h>
#include <fmt/format.h>

#include "common/text.h"
#include "mysql/internal/results.h"
#include "mysql/internal/error_text.h"

namespace {

std::optional<std::string> singleValue(MYSQL_RES* rows) {
    if (rows == nullptr || mysql_num_rows(rows) != 1 || mysql_num_fields(rows) != 1)
        return std::nullopt;
    MYSQL_ROW row = mysql_fetch_row(rows);
    if (row == nullptr || row[0] == nullptr)
        return std::nullopt;
    return row[0];
}

// The one value of each result, every result read to the end.
Result<std::vector<std::optional<std::string>>> singleValues(MYSQL* m, const Exchange& exchange) {
    std::vector<std::optional<std::string>> values;
    for (;;) {
        Result<ResultSet> rows = storeResult(m, exchange);
        if (!rows)
            return Failure{rows.error()};
        values.push_back(singleValue(rows->get()));
        if (!mysql_more_results(m))
            return values;
        if (Error next = exchange.next(m); next.failed())
            return next.failure();
    }
}

Result<std::size_t> probeBatches(MYSQL* m, const Exchange& exchange, std::string_view closing) {
    if (Error switched = exchange.setServerOption(m, MYSQL_OPTION_MULTI_STATEMENTS_ON); switched.failed())
        return switched.failure();
    const std::string probe = fmt::format("SELECT @@max_allowed_packet;SELECT 2;{}", closing);
    if (Error sent = exchange.send(m, probe); sent.failed())
        return sent.failure();
    Result<std::vector<std::optional<std::string>>> values = singleValues(m, exchange);
    if (!values)
        return Failure{values.error()};
    if (values->size() != 3 || !(*values)[0] || (*values)[1] != "2" || (*values)[2])
        return Failure{"the server did not answer a text of three statements with their three results"};
    ParsedInt packet = parseDecimal(*(*values)[0]);
    if (packet.error != NumberError::none || packet.value <= 0)
        return Failure{fmt::format("the server's packet size {} is no size", quoted(*(*values)[0]))};
    return static_cast<std::size_t>(packet.value);
}

// The server stopped the batch at a statement, or lost the session.
Used<Error> stopped(MYSQL* m, std::size_t done) {
    unsigned int code = mysql_errno(m);
    Left left = leftBy(code);
    // Once part of the text went out, the batch must not be sent again on
    // another session.
    if (done > 0 && left == Left::unsent)
        left = Left::broken;
    bool unparsed = code == ER_PARSE_ERROR || code == ER_SYNTAX_ERROR;
    return {Failure{sessionError(m), unparsed ? Failure::Kind::unparsed : Failure::Kind::call, done},
            left};
}

// More results than statements: one of them answered with several (as a CALL
// does) and no result can be matched to its statement.
Used<Error> tooManyResults(MYSQL* m, const Exchange& exchange, std::size_t count) {
    Failure failure{fmt::format("the server answered with more results than the {} "
                                "statements sent", count), Failure::Kind::call, count - 1};
    Left left = drainResults(m, Drain::rest, exchange).ok() ? Left::reusable : Left::broken;
    return {std::move(failure), left};
}

}  // namespace

Used<Result<std::size_t>> switchOnBatches(MYSQL* m, const Exchange& exchange,
                                           std::string_view closing) {
    Result<std::size_t> packet = probeBatches(m, exchange, closing);
    return {packet, packet ? Left::reusable : leftBy(mysql_errno(m))};
}

// Each result is taken as soon
// as it has come; those that came together are read from what one wait
// brought.
Used<Error> runBatch(MYSQL* m, const Exchange& exchange, std::string_view text,
                     std::size_t count) {
    std::size_t done = 0;
    Error answered = exchange.send(m, text);
    while (answered.ok() && drainResults(m, Drain::current, exchange).ok()) {
        ++done;
        if (!mysql_more_results(m)) {
            if (done == count)
                return {};
            return {Failure{fmt::format("the server read {} statements where {} were sent", done,
                                        count), Failure::Kind::call, done}};
        }
        if (done == count)
            return tooManyResults(m, exchange, count);
        answered = exchange.next(m);
    }
    return stopped(m, done);
}
