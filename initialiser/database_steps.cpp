/*
 * Guards and carries out the replacement of a database. The two halves are separate calls:
 * deleteDb returns only when no such database was found or the operator answered 1, and createDb
 * then drops and recreates without asking. The guard therefore has to run first. Statement errors
 * on either side end the run through fatal.
 */
#include "initialiser/database_steps.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/console.h"
#include "common/text.h"
#include "initialiser/exec.h"

void deleteDb(DbHandle& db, std::string_view dbName) {
    Result<std::optional<Row>> found = db.queryRow(fmt::format(
        "SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = '{}';", dbName));
    if (!found)
        fatal("检查数据库({})是否存在时发生错误: {}", dbName, found.error());
    const std::optional<Row>& row = *found;
    // No row, an empty row or a name differing in any byte counts as absent, and no question is
    // asked.
    if (!row || row->empty() || row->front() != dbName)
        return;
    if (!queryUserInput(fmt::format("数据库({})已存在, 可能有数据; 你是否要删除 并新建数据库", dbName)))
        fatal("数据库({})已存在, 即将退出, 请自行处理数据!", dbName);
}

bool queryUserInput(std::string_view tip, std::FILE* input) {
    writeStdout(fmt::format("{}(1 是, 0 否):", tip));
    // Byte by byte, so nothing beyond the line is taken from the input.
    std::string line;
    for (;;) {
        int c = std::getc(input);
        // Input that ends before a line break is a no, even if a 1 was already read.
        if (c == EOF) {
            std::string reason = std::ferror(input) ? std::strerror(errno) : "EOF";
            printLine("错误的输入({}): {}", line, reason);
            return false;
        }
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // The line still ends in its '\n', which is not part of the number.
    std::string_view answer = trimSpace(line);
    ParsedInt number = parseDecimal(answer);
    if (number.error != NumberError::none) {
        printLine("错误的输入({}): parsing {}: {}", answer, quoted(answer),
                  numberErrorText(number.error));
        return false;
    }
    // 0 and 2 both parse without error, yet only 1 means yes.
    return number.value == 1;
}

void createDb(DbHandle& db, std::string_view dbName) {
    // IF EXISTS lets a first run and a repeated run take the same path.
    execOrFatal(db, fmt::format("DROP DATABASE IF EXISTS {};", dbName),
                fmt::format("删除数据库({})失败", dbName));
    printLine("Database '{}' dropped (if existed).", dbName);
    execOrFatal(db,
                fmt::format("CREATE DATABASE {} CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;", dbName),
                fmt::format("新建数据库({})失败", dbName));
    printLine("数据库({})创建成功(字符集: utf8mb4, 排序规则: utf8mb4_general_ci)...", dbName);
}
