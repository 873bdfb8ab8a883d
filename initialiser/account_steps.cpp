/*
 * Drops, creates, grants and revokes MySQL accounts. The statement builders return one SQL text
 * each, with user, host and password quoted by the SqlQuoter they are given and the database name
 * written by databasePattern. The steps pass a builder as a callback to the handle, which supplies
 * the quoter, then print a line on success or end the run on failure. Dropping and revoking first
 * read the matching hosts from mysql.user and then work through them one by one.
 */
#include "initialiser/account_steps.h"

#include <fmt/format.h>

#include "common/console.h"
#include "common/text.h"
#include "initialiser/exec.h"
#include "mysql/connect_str.h"

namespace {

// MySQL tells accounts apart by user and host together, so one user name can stand for several
// accounts.
struct UserHost {
    std::string User;
    std::string Host;
};

void reloadGrantTables(DbHandle& db) {
    execOrFatal(db, "FLUSH PRIVILEGES;", "刷新数据库权限失败");
}

}  // namespace

// User and host are quoted apart with the @ between them; a single literal around both would be
// read as a user name containing an @.
std::string dropUserStatement(const SqlQuoter& quote, std::string_view username,
                              std::string_view host) {
    return fmt::format("DROP USER {}@{};", quote.literal(username), quote.literal(host));
}

// The database name is a pattern here, in which MySQL treats _ and % as wildcards. It goes through
// databasePattern as in grantStatement, so a revoke names the database in the same form as the
// grant did.
std::string revokeStatement(const SqlQuoter& quote, std::string_view username,
                            std::string_view dbName, std::string_view host) {
    return fmt::format("REVOKE ALL PRIVILEGES ON {}.* FROM {}@{};", databasePattern(dbName),
                       quote.literal(username), quote.literal(host));
}

std::string createUserStatement(const SqlQuoter& quote, std::string_view username,
                                std::string_view password) {
    return fmt::format("CREATE USER {}@'%' IDENTIFIED BY {};", quote.literal(username),
                       quote.literal(password));
}

std::string grantStatement(const SqlQuoter& quote, std::string_view username,
                           std::string_view dbName, std::string_view host) {
    return fmt::format("GRANT ALL PRIVILEGES ON {}.* TO {}@{};", databasePattern(dbName),
                       quote.literal(username), quote.literal(host));
}

// With no matching account the loop does not run and nothing is printed. A failed drop ends the
// run, and the accounts dropped before it stay dropped.
void deleteDbUser(DbHandle& db, std::string_view username) {
    // The hosts are read whole first, so the drops run on the same session.
    Result<Rows> hosts =
        db.query(fmt::format("SELECT host FROM mysql.user WHERE user = '{}';", username));
    // A failure while reading the rows gets its own message, apart from one of the query itself.
    if (!hosts && hosts.failure().kind == Failure::Kind::rows)
        fatal("删除 DB 用户({})时, 读取 host 数据行失败: {}", username, hosts.error());
    if (!hosts)
        fatal("查询用户({})的 host 域失败: {}", username, hosts.error());
    for (const Row& row : *hosts) {
        const std::string& host = row.at(0);
        // A host read back is data inside the line: a line feed in it must
        // not start a line of its own.
        const std::string shownHost = escapedText(host);
        // The statement needs the host exactly as stored; the escaped form is for the printed
        // lines and would name another account.
        execOrFatal(db, [&](const SqlQuoter& q) { return dropUserStatement(q, username, host); },
                    fmt::format("删除 DB 用户('{}'@'{}')失败", username, shownHost));
        printLine("删除 DB 用户('{}'@'{}')成功.", username, shownHost);
    }
}

void revokePrivileges(DbHandle& db, std::string_view username, std::string_view dbName) {
    Result<Rows> accounts =
        db.queryBound("SELECT user, host FROM mysql.user WHERE user = ?;", username);
    if (!accounts && accounts.failure().kind == Failure::Kind::rows)
        fatal("读取用户({})的 host 域信息数据行失败: {}", username, accounts.error());
    if (!accounts)
        fatal("查询用户({})的 host 域信息失败: {}", username, accounts.error());
    std::vector<UserHost> userHostPairs;
    // Moves the texts out of the rows, so accounts must not be read after this loop.
    for (Row& row : *accounts)
        userHostPairs.push_back({std::move(row.at(0)), std::move(row.at(1))});

    for (const UserHost& pair : userHostPairs) {
        const std::string shownHost = escapedText(pair.Host);
        Error revoked = db.exec([&](const SqlQuoter& q) {
            return revokeStatement(q, username, dbName, pair.Host);
        });
        if (revoked.failed()) {
            // Names the account as the server stores it, ahead of the fatal line. Hosts handled
            // earlier in the loop stay revoked.
            printLine("{} {}", escapedText(pair.User), shownHost);
            fatal("撤销用户({})在数据库({})的主机域({}) 的所有权限失败: {}", username, dbName,
                  shownHost, revoked.error());
        }
        printLine("撤销用户({})在数据库({})的主机域({}) 的所有权限成功", username, dbName, shownHost);
    }
    // Runs once after the loop, and also when no account matched.
    reloadGrantTables(db);
    printLine("成功 撤销用户({})在数据库({})的所有 主机域的所有权限", username, dbName);
}

void createDbUser(DbHandle& db, std::string_view username, const std::string& password) {
    execOrFatal(db,
                [&](const SqlQuoter& q) { return createUserStatement(q, username, password); },
                fmt::format("创建 DB 新用户({})失败", username));
    // The mask stands where the host would; the password itself goes into the statement alone.
    printLine("新用户({}@{})创建成功.", username, secretMask);
}

void grantPrivileges(DbHandle& db, std::string_view username, std::string_view dbName,
                     std::string_view host) {
    execOrFatal(db, [&](const SqlQuoter& q) { return grantStatement(q, username, dbName, host); },
                fmt::format("添加用户({})主机域({}), 在数据库({})的所有域权限失败", username, host,
                            dbName));
    printLine("添加用户({})主机域({}), 在数据库({})的所有域权限成功.", username, host, dbName);
    // The grant has been made and announced by now, so a failed reload ends the run without
    // undoing it.
    reloadGrantTables(db);
    printLine("所有权限刷新成功...");
}
