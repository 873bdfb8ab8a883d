#include "envcheck/mysql_check.h"

#include <fmt/format.h>

#include "common/console.h"
#include "mysql/connect_str.h"
#include "mysql/db_handle.h"
#include "net/connection.h"

std::string withConnectTimeout(std::string_view connectStr) {
    std::size_t slash = connectStr.rfind('/');
    std::string_view tail = slash == std::string_view::npos ? connectStr : connectStr.substr(slash);
    bool hasParams = tail.find('?') != std::string_view::npos;
    return fmt::format("{}{}timeout={}s", connectStr, hasParams ? '&' : '?', serverAnswerLimit.count());
}

void testMySQL(Setting globalSetting) {
    std::string dsn = withConnectTimeout(globalSetting.MysqlConnectStr);
    Result<ConnectConfig> config = parseConnectStr(dsn);
    if (!config)
        fatal("连接 MySQL({}) 失败: {}", maskConnectStr(dsn), maskConnectError(dsn, config.error()));
    // The handle bounds the login and the ping as a whole; where the connect
    // string sets no read or write time-out, the same limit still bounds each
    // read and write beyond them, such as the goodbye when the handle is
    // closed.
    DbHandle db(std::move(*config), serverAnswerLimit);
    if (Error pinged = db.ping(); pinged.failed())
        fatal("MySQL 连接测试失败: {}", pinged.error());
}
