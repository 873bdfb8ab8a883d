/*
 * Turns the command line into a root connection and provisions the service account and database
 * over it. Both passwords must be non-empty before the connect string is built. That string is
 * parsed into the config of one DbHandle, which has to answer a ping before provisioning starts.
 */
#include <string>

#include <fmt/format.h>

#include "common/console.h"
#include "mysql/connect_str.h"
#include "mysql/db_handle.h"
#include "net/connection.h"
#include "initialiser/options.h"
#include "initialiser/provision.h"

namespace {

constexpr std::string_view cmdHelp =
    "命令形式:\n\tWindows: 01_Quarmet.exe -passwd=\"root密码\"\n\t   Unix: ./01_Quarmet   -passwd=\"root密码\"";

}  // namespace

int main(int argc, char** argv) {
    prepareConsole();
    Options options = parseOptions(argc, argv);
    if (options.passwd.empty())
        fatal("必须提供MySQL root用户的密码; -help 命令查看帮助\n\t{}", cmdHelp);
    // An account without a password, reachable from any host and owning the
    // whole service database, would be open to anyone on the network.
    if (options.userpasswd.empty())
        fatal("MySQL tarvex_sivra用户的密码不能为空; -help 命令查看帮助");

    // Host "::1" with port 3306 gives tcp([::1]:3306). No database is named after the "/", since
    // the service's own may not exist yet.
    std::string dsn = fmt::format("root:{}@tcp({}:{})/?timeout={}s", options.passwd,
                                  addressHost(options.host), options.port, serverAnswerLimit.count());
    printLine("你的 MySQL 连接配置为: {}:{}, 用户名(root), 密码({})", options.host, options.port,
              secretMask);

    Result<ConnectConfig> config = parseConnectStr(dsn);
    if (!config)
        fatal("连接MySQL失败: {}", config.error());
    DbHandle db(std::move(*config));
    if (Error pinged = db.ping(); pinged.failed())
        fatal("MySQL连接测试失败: {}", pinged.error());

    runProvisioning(db, options.userpasswd);
    db.close();
    return 0;
}
