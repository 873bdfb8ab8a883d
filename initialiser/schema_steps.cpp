#include "initialiser/schema_steps.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/console.h"
#include "common/file.h"
#include "common/text.h"
#include "initialiser/exec.h"
#include "initialiser/schema_batches.h"

namespace {

// A batch stays well under the packet the server takes, and small beside the
// file that is already held whole.
constexpr std::size_t maxBatchBytes = 64 * 1024;

std::string statementFailure(std::string_view statement) {
    return fmt::format("执行 SQL 语句({})时发生错误", statement);
}

[[noreturn]] void unreadable(std::string_view sqlPath, std::string_view reason) {
    fatal("读取 SQL({}) 文件失败:{}", sqlPath, reason);
}

}  // namespace

void checkSqlFile(std::string_view sqlPath) {
    if (Error readable = checkReadableFile(std::string(sqlPath)); readable.failed())
        unreadable(sqlPath, readable.error());
}

void execSqlFile(DbHandle& db, std::string_view dbName, std::string_view sqlPath) {
    const std::string use = fmt::format("USE {};", dbName);
    const std::string useFailed = fmt::format("指定数据库({})初始化数据库表失败", dbName);
    execOrFatal(db, use, useFailed);
    Result<std::string> content = readWholeFile(std::string(sqlPath));
    if (!content)
        unreadable(sqlPath, content.error());
    // A byte-order mark would stand, invisible, at the front of the first
    // statement and make the server refuse it.
    std::string_view rest = withoutByteOrderMark(*content);
    // Batches need the session's multi-statement mode, which is switched on
    // here once, before the file's first statement, so that nothing of the
    // kit's own runs between two statements of the file (a ROW_COUNT() reads
    // the statement before it). A server that does not split texts gets every
    // statement alone, as any server takes them.
    std::size_t batchBytes = 0;
    if (hasJoinablePair(rest)) {
        // A server that cannot take batches is no fault: the file still runs.
        // Selected again, the database leaves the session as the file's first
        // statement would find it without the probe; the probe's own round
        // trip carries that, unless the probe failed.
        if (Result<std::size_t> packet = db.enableStatementBatches(use))
            batchBytes = std::min(maxBatchBytes, *packet / 4);
        else
            execOrFatal(db, use, useFailed);
    }
    for (;;) {
        const std::string_view batchStart = rest;
        SchemaBatch batch = nextBatch(rest, batchBytes);
        if (batch.count == 0)
            break;
        rest.remove_prefix(batch.length);
        if (batch.count == 1) {
            execOrFatal(db, batch.first, statementFailure(batch.first));
            continue;
        }
        Error ran = db.execBatch(batch.text, batch.count);
        if (ran.ok())
            continue;
        rest = batchStart;
        std::string_view failed;
        for (std::size_t i = 0; i <= ran.failure().done; ++i)
            failed = nextStatement(rest);
        // A syntax error quotes the text from the fault to the end of the
        // batch, so the statement is asked about alone for the server's
        // usual words; having been refused unread, it did nothing before.
        if (ran.failure().kind != Failure::Kind::unparsed)
            fatal("{}: {}", statementFailure(failed), ran.error());
        execOrFatal(db, failed, statementFailure(failed));
    }
    printLine("数据库表初始化成功!");
}
