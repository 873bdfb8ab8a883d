#include "envcheck/mysql_check.h"

#include "common/console.h"
#include "mysql/connect_str.h"
#include "mysql/db_handle.h"

namespace {

// The handle bounds the login and the ping as a whole; where the connect
// string sets no read or write time-out, this still bounds each read and write
// beyond them, such as the goodbye when the handle is closed.
constexpr std::chrono::seconds silentServerLimit{5};

}  // namespace

std::string withConnectTimeout(std::string_view connectStr) {
    std::size_t slash = connectStr.rfind('/');
    std::string_view tail = slash == std::string_view::npos ? connectStr : connectStr.substr(slash);
    bool hasParams = tail.find('?') != std::string_view::npos;
    return std::string(connectStr) + (hasParams ? "&timeout=5s" : "?timeout=5s");
}

void testMySQL(Setting globalSetting) {
    std::string dsn = withConnectTimeout(globalSetting.MysqlConnectStr);
    Result<ConnectConfig> config = parseConnectStr(dsn);
    if (!config)
        fatal("连接 MySQL({}) 失败: {}", maskConnectStr(dsn), maskConnectError(dsn, config.error()));
    DbHandle db(std::move(*config), silentServerLimit);
    if (Error pinged = db.ping(); pinged.failed())
        fatal("MySQL 连接测试失败: {}", pinged.error());
}
