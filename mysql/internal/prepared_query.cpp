#include "mysql/internal/prepared_query.h"

#include <memory>
#include <vector>

#include "common/handles.h"
#include "mysql/internal/error_text.h"

namespace {

using Statement = std::unique_ptr<MYSQL_STMT, Releaser<mysql_stmt_close>>;

std::string statementError(MYSQL_STMT* statement) {
    return formatError(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                       mysql_stmt_error(statement));
}

bool execute(MYSQL_STMT* statement, std::string_view sql, std::string_view param) {
    if (mysql_stmt_prepare(statement, sql.data(), sql.size()) != 0)
        return false;
    unsigned long paramLength = param.size();
    MYSQL_BIND input{};
    input.buffer_type = MYSQL_TYPE_STRING;
    input.buffer = const_cast<char*>(param.data());
    input.buffer_length = param.size();
    input.length = &paramLength;
    return mysql_stmt_bind_param(statement, &input) == 0 && mysql_stmt_execute(statement) == 0;
}

// Each column is bound with no buffer, so a fetch only measures the values;
// fetchColumns then reads each one whole.
struct Columns {
    std::vector<MYSQL_BIND> outputs;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;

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

Result<Rows> fetchRows(MYSQL_STMT* statement) {
    Columns columns(mysql_stmt_field_count(statement));
    if (!columns.outputs.empty() && mysql_stmt_bind_result(statement, columns.outputs.data()) != 0)
        return Failure{statementError(statement), Failure::Kind::rows};
    Rows rows;
    for (;;) {
        int fetched = mysql_stmt_fetch(statement);
        if (fetched == MYSQL_NO_DATA)
            return rows;
        if (fetched == 1 || !fetchColumns(statement, columns, rows.emplace_back()))
            return Failure{statementError(statement), Failure::Kind::rows};
    }
}

}  // namespace

Used<Result<Rows>> runPreparedQuery(MYSQL* m, std::string_view sql, std::string_view param) {
    Statement statement(mysql_stmt_init(m));
    if (!statement)
        return {Failure{sessionError(m)}, leftBy(mysql_errno(m))};
    if (!execute(statement.get(), sql, param))
        return {Failure{statementError(statement.get())}, leftBy(mysql_stmt_errno(statement.get()))};
    Result<Rows> rows = fetchRows(statement.get());
    Left left = rows ? Left::reusable : leftBy(mysql_stmt_errno(statement.get()));
    return {std::move(rows), left};
}
