#include "initialiser/schema_steps.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/console.h"
#include "common/file.h"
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
    content = withoutByteOrderMark(content);
    std::vector<std::string_view> statements;
    while (!content.empty()) {
        std::string_view statement = nextStatement(content);
        if (!statement.empty())
            statements.push_back(statement);
    }
    return statements;
}

void execSqlFile(DbHandle& db, std::string_view dbName, std::string_view sqlPath) {
    execOrFatal(db, fmt::format("USE {};", dbName), fmt::format("指定数据库({})初始化数据库表失败", dbName));
    Result<std::string> content = readWholeFile(std::string(sqlPath));
    if (!content)
        fatal("读取 SQL({}) 文件失败:{}", sqlPath, content.error());
    // The server's packet size is asked only once a batch is at hand, so a
    // file of one statement still runs exactly that one. Without a known
    // size every statement travels alone, as the server then surely takes it.
    std::optional<std::size_t> limit;
    // A byte-order mark would stand, invisible, at the front of the first
    // statement and make the server refuse it.
    std::string_view rest = withoutByteOrderMark(*content);
    for (;;) {
        const std::string_view batchStart = rest;
        SchemaBatch batch = nextBatch(rest, limit.value_or(maxBatchBytes));
        if (batch.count == 0)
            break;
        if (batch.count > 1 && !limit) {
            limit = batchLimit(db);
            if (batch.text.size() > *limit)
                batch = nextBatch(rest, *limit);
        }
        rest.remove_prefix(batch.length);
        if (batch.count == 1) {
            execOrFatal(db, batch.first, statementFailure(batch.first));
            continue;
        }
        BatchOutcome outcome = db.execBatch(batch.text, batch.count);
        if (!outcome.error)
            continue;
        rest = batchStart;
        std::string_view failed;
        for (std::size_t i = 0; i <= outcome.done; ++i)
            failed = nextStatement(rest);
        // A syntax error quotes the text from the fault to the end of the
        // batch, so the statement is asked about alone for the server's
        // usual words; having been refused unread, it did nothing before.
        if (!outcome.unparsed)
            fatal("{}: {}", statementFailure(failed), *outcome.error);
        execOrFatal(db, failed, statementFailure(failed));
    }
    printLine("数据库表初始化成功!");
}
