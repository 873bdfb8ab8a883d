#include "initialiser/provision.h"

#include "common/console.h"
#include "common/text.h"
#include "initialiser/account_steps.h"
#include "initialiser/database_steps.h"
#include "initialiser/schema_steps.h"

namespace {

constexpr std::string_view username = "tarvex_sivra";
constexpr std::string_view dbName = "tarvex_sivra";
constexpr std::string_view host = "%";
constexpr std::string_view sqlPath = "./tarvex_sivra.sql";

// Servers below 5.8 get the service's tables from the schema file.
constexpr std::int64_t schemaFileBelow = 58;

// "5.7-log" must still count as an old server, so a piece that is not a plain
// number, or does not fit 64 bits, reads as 0 instead of failing.
std::int64_t pieceValue(std::string_view piece) {
    ParsedInt parsed = parseDecimal(piece);
    return parsed.error == NumberError::none ? parsed.value : 0;
}

// Asked once, before anything is dropped: both the check for the schema file
// and the step that runs it go by this answer. A proxy may greet with a
// version of its own, so the greeting decides nothing.
std::string serverVersion(DbHandle& db) {
    Result<std::optional<Row>> row = db.queryRow("SELECT VERSION();");
    if (!row)
        fatal("获取 MySQL 版本失败: {}", row.error());
    if (!*row || (*row)->empty())
        fatal("获取 MySQL 版本失败: no rows in result set");
    return std::move((*row)->front());
}

bool needsSchemaFile(std::string_view version) {
    return versionValue(version) < schemaFileBelow;
}

}  // namespace

std::int64_t versionValue(std::string_view version) {
    std::size_t dot = version.find('.');
    std::string_view first = version.substr(0, dot);
    std::string_view second;
    if (dot != std::string_view::npos) {
        second = version.substr(dot + 1);
        second = second.substr(0, second.find('.'));
    }
    // Wraps rather than overflows for absurd pieces; the test is only "below 58".
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(pieceValue(first)) * 10 +
                                     static_cast<std::uint64_t>(pieceValue(second)));
}

void runProvisioning(DbHandle& db, const std::string& password) {
    const std::string version = serverVersion(db);
    const bool schemaFile = needsSchemaFile(version);
    // The schema file is read last, after the old database has been dropped:
    // a file that cannot be read (run from another folder) ends the run first.
    if (schemaFile)
        checkSqlFile(sqlPath);
    deleteDbUser(db, username);
    deleteDb(db, dbName);
    revokePrivileges(db, username, dbName);
    createDbUser(db, username, password);
    createDb(db, dbName);
    grantPrivileges(db, username, dbName, host);
    printLine("MySQL version: {}", escapedText(version));
    if (schemaFile) {
        printLine("MySQL 数据库版本小于 5.7 即将提前初始化数据库表...");
        execSqlFile(db, dbName, sqlPath);
    }
}
