#include "initialiser/schema_steps.h"

#include <algorithm>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/console.h"
#include "common/text.h"
#include "initialiser/exec.h"
#include "initialiser/sql_pieces.h"

namespace {

// A batch stays well under the packet the server takes, and small beside the
// file that is already held whole.
constexpr std::size_t maxBatchBytes = 64 * 1024;

std::size_t batchLimit(DbHandle& db) {
    Result<std::optional<Row>> row = db.queryRow("SELECT @@max_allowed_packet");
    if (!row || !*row || (*row)->empty())
        return 0;
    ParsedInt packet = parseDecimal((*row)->front());
    if (packet.error != NumberError::none || packet.value <= 0)
        return 0;
    return std::min<std::size_t>(maxBatchBytes, static_cast<std::size_t>(packet.value) / 4);
}

std::string statementFailure(std::string_view statement) {
    return fmt::format("执行 SQL 语句({})时发生错误", statement);
}

}  // namespace

std::vector<std::string_view> schemaStatements(std::string_view content) {
    std::vector<std::string_view> statements;
    for (;;) {
        std::size_t semicolon = content.find(';');
        std::string_view statement = trimSpace(content.substr(0, semicolon));
        if (!statement.empty())
            statements.push_back(statement);
        if (semicolon == std::string_view::npos)
            return statements;
        content.remove_prefix(semicolon + 1);
    }
}

void execSqlFile(DbHandle& db, std::string_view dbName, std::string_view sqlPath) {
    execOrFatal(db, fmt::format("USE {};", dbName), fmt::format("指定数据库({})初始化数据库表失败", dbName));
    Result<std::string> content = readWholeFile(std::string(sqlPath));
    if (!content)
        fatal("读取 SQL({}) 文件失败:{}", sqlPath, content.error());
    std::vector<std::string_view> statements = schemaStatements(*content);
    // Without a known packet size every statement travels alone, as the
    // server then surely takes it.
    const std::size_t limit = statements.size() > 1 ? batchLimit(db) : 0;
    for (std::size_t next = 0; next < statements.size();) {
        std::span<const std::string_view> rest(statements.begin() + next, statements.end());
        SchemaBatch batch = nextBatch(rest, limit);
        if (batch.count == 1) {
            execOrFatal(db, rest.front(), statementFailure(rest.front()));
            ++next;
            continue;
        }
        BatchOutcome outcome = db.execBatch(batch.text, batch.count);
        next += outcome.done;
        if (!outcome.error)
            continue;
        // A syntax error quotes the text from the fault to the end of the
        // batch, so the statement is asked about alone for the server's
        // usual words; having been refused unread, it did nothing before.
        if (!outcome.unparsed)
            fatal("{}: {}", statementFailure(statements[next]), *outcome.error);
        execOrFatal(db, statements[next], statementFailure(statements[next]));
        ++next;
    }
    printLine("数据库表初始化成功!");
}
