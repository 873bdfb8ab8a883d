/*
 * Loads the settings once, then checks MySQL and Redis with them in turn.
 */
#include "common/console.h"
#include "envcheck/mysql_check.h"
#include "envcheck/redis_check.h"
#include "envcheck/setting.h"

// Command-line arguments change nothing.
int main() {
    prepareConsole();
    Setting globalSetting;
    loadSetting(globalSetting);
    testMySQL(globalSetting);
    // Reached only if the login and ping succeeded, since testMySQL ends the process on failure.
    printLine("01-MySQL 连接成功!!!");
    testRedis(globalSetting);
    printLine("02-Redis 连接成功!!!");
    printLine("检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!");
    return 0;
}
