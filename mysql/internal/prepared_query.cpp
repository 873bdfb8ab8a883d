/*
 * Runs one statement with a single string parameter and returns its rows as strings. The steps go
 * in order through one statement handle: prepare, bind the parameter, execute, bind the columns,
 * then fetch row by row. Beside the result, the caller learns in what state the connection was
 * left, judged from the error number of the handle that failed.
 */
#include "mysql/internal/prepared_query.h"

#include <memory>
#include <vector>

#include "common/handles.h"
#include "mysql/internal/error_text.h"

namespace {

using Statement = std::unique_ptr<MYSQL_STMT, Releaser<mysql_stmt_close>>;

Error execute(MYSQL* m, const Exchange& exchange, MYSQL_STMT* statement, std::string_view sql,
              std::string_view param) {
    if (Error prepared = exchange.prepare(m, statement, sql); prepared.failed())
        return prepared;
    // The binding keeps the addresses of this variable and of param's bytes, which the library
    // reads at execution, so both must live until exchange.execute returns.
    unsigned long paramLength = param.size();
    MYSQL_BIND input{};
    input.buffer_type = MYSQL_TYPE_STRING;
    input.buffer = const_cast<char*>(param.data());
    input.buffer_length = param.size();
    input.length = &paramLength;
    if (mysql_stmt_bind_param(statement, &input) != 0)
        return statementError(statement);
    return exchange.execute(m, statement);
}

// Each column is bound with no buffer, so a fetch only measures the values;
// fetchColumns then reads each one whole.
struct Columns {
    std::vector<MYSQL_BIND> outputs;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;

    // The vectors get their full size at once and are not resized later, so the addresses stored
    // in the bindings stay valid.
    explicit Columns(unsigned int count) : outputs(count), lengths(count), nulls(count) {
        for (unsigned int i = 0; i < count; ++i) {
            outputs[i].buffer_type = MYSQL_TYPE_STRING;
            outputs[i].length = &lengths[i];
            outputs[i].is_null = &nulls[i];
        }
    }
    Columns(const Columns&) = delete;  // the bindings point into it
    Columns& operator=(const Columns&) = delete;
};

bool fetchColumns(MYSQL_STMT* statement, const Columns& columns, Row& values) {
    for (unsigned int i = 0; i < columns.outputs.size(); ++i) {
        // The string is sized from the length that the fetch just stored. NULL and an empty value
        // both become an empty string, and neither needs a second read.
        std::string& value = values.emplace_back(columns.nulls[i] ? 0 : columns.lengths[i], '\0');
        if (value.empty())
            continue;
        MYSQL_BIND column{};
        column.buffer_type = MYSQL_TYPE_STRING;
        column.buffer = value.data();
        column.buffer_length = value.size();
        if (mysql_stmt_fetch_column(statement, &column, i, 0) != 0)
            return false;
    }
    return true;
}

Result<Rows> fetchRows(MYSQL* m, const Exchange& exchange, MYSQL_STMT* statement) {
    Columns columns(mysql_stmt_field_count(statement));
    // A statement without result columns has nothing to bind.
    if (!columns.outputs.empty() && mysql_stmt_bind_result(statement, columns.outputs.data()) != 0)
        return Failure{statementError(statement), Failure::Kind::rows};
    Rows rows;
    for (;;) {
        Result<int> fetched = exchange.fetch(m, statement);
        if (!fetched)
            return Failure{fetched.error(), Failure::Kind::rows};
        if (*fetched == MYSQL_NO_DATA)
            return rows;
        // Only 1 is an error here. Other answers, such as MYSQL_DATA_TRUNCATED, still mean a row
        // whose values can be read. If a column fails, the rows gathered so far are dropped with
        // it.
        if (*fetched == 1 || !fetchColumns(statement, columns, rows.emplace_back()))
            return Failure{statementError(statement), Failure::Kind::rows};
    }
}

}  // namespace

Used<Result<Rows>> runPreparedQuery(MYSQL* m, const Exchange& exchange, std::string_view sql,
                                    std::string_view param) {
    Statement statement(mysql_stmt_init(m));
    // There is no statement to ask yet, so the error comes from the session.
    if (!statement)
        return {Failure{sessionError(m)}, leftBy(mysql_errno(m))};
    if (Error executed = execute(m, exchange, statement.get(), sql, param); executed.failed())
        return {executed.failure(), leftBy(mysql_stmt_errno(statement.get()))};
    Result<Rows> rows = fetchRows(m, exchange, statement.get());
    // The error number is read while the statement is still open; it closes when this function
    // returns.
    Left left = rows ? Left::reusable : leftBy(mysql_stmt_errno(statement.get()));
    return {std::move(rows), left};
}
