#include "initialiser/schema_steps.h"

#include <fmt/format.h>

#include "common/console.h"
#include "common/text.h"
#include "initialiser/exec.h"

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
    for (std::string_view statement : schemaStatements(*content))
        execOrFatal(db, statement, fmt::format("执行 SQL 语句({})时发生错误", statement));
    printLine("数据库表初始化成功!");
}
