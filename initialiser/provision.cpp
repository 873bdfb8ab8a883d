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

bool needsSchemaFile(DbHandle& db) {
    Result<std::optional<Row>> row = db.queryRow("SELECT VERSION();");
    if (!row)
        fatal("获取 MySQL 版本失败: {}", row.error());
    if (!*row || (*row)->empty())
        fatal("获取 MySQL 版本失败: no rows in result set");
    const std::string& version = (*row)->front();
    printLine("MySQL version: {}", version);
    if (versionValue(version) >= schemaFileBelow)
        return false;
    printLine("MySQL 数据库版本小于 5.7 即将提前初始化数据库表...");
    return true;
}

// The schema file is read last, after the old database has been dropped. When
// the login's greeting already names a server old enough to need the file, a
// file that cannot be read (run from another folder) ends the run before
// anything is dropped. The version query that decides stays where it is.
void checkSqlFileEarly(const DbHandle& db) {
    std::optional<std::string> greeted = db.greetingVersion();
    if (greeted && versionValue(*greeted) < schemaFileBelow)
        checkSqlFile(sqlPath);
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
    checkSqlFileEarly(db);
    deleteDbUser(db, username);
    deleteDb(db, dbName);
    revokePrivileges(db, username, dbName);
    createDbUser(db, username, password);
    createDb(db, dbName);
    grantPrivileges(db, username, dbName, host);
    if (needsSchemaFile(db))
        execSqlFile(db, dbName, sqlPath);
}
