#include "envcheck/redis_check.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/console.h"
#include "envcheck/resp.h"
#include "net/connection.h"

namespace {

// Bounds the dial, name lookup included, and then each write and each reply on
// its own, so a server that accepts and stays silent still ends the check.
constexpr std::chrono::seconds ioLimit{5};

struct Link {
    std::string redisUrl;
    Connection connection;
    std::string unread;  // bytes received beyond the replies taken so far
};

template <typename... Args>
[[noreturn]] void failCheck(const std::string& redisUrl, fmt::format_string<Args...> format,
                            Args&&... args) {
    fatal("连接 Redis({}) 失败: {}", redisUrl, fmt::format(format, std::forward<Args>(args)...));
}

Link dialOrFatal(const std::string& redisUrl, const std::string& address) {
    Result<DialAddress> target = dialAddress(address);
    if (!target)
        failCheck(redisUrl, "{}", target.error());
    Result<Connection> connection = dial(*target, Deadline(ioLimit));
    if (!connection)
        failCheck(redisUrl, "{}", connection.error());
    return Link{redisUrl, std::move(*connection), {}};
}

// Exactly one reply, framed and held to the protocol's rules before the client
// library reads it.
std::string readReplyOrFatal(Link& link) {
    Deadline deadline(ioLimit);
    for (;;) {
        ScanResult scan = scanReply(link.unread);
        if (scan.status == ScanStatus::complete) {
            std::string reply = link.unread.substr(0, scan.length);
            link.unread.erase(0, scan.length);
            return reply;
        }
        if (scan.status == ScanStatus::malformed)
            failCheck(link.redisUrl, "protocol error: {}", scan.error);
        if (Error error = link.connection.readSome(link.unread, deadline))
            failCheck(link.redisUrl, "{}", *error);
    }
}

void commandOrFatal(Link& link, const std::string& command) {
    if (Error error = link.connection.writeAll(command, Deadline(ioLimit)))
        failCheck(link.redisUrl, "{}", *error);
    ReplyOutcome outcome = readReply(readReplyOrFatal(link));
    if (outcome.kind == ReplyKind::serverError)
        failCheck(link.redisUrl, "{}", outcome.text);
    if (outcome.kind == ReplyKind::malformed)
        failCheck(link.redisUrl, "protocol error: {}", outcome.text);
}

}  // namespace

void testRedis(Setting globalSetting) {
    const RedisConfig& redis = globalSetting.RedisConfig;
    std::string redisUrl =
        fmt::format("redis://:{}@{}:{}/{}", secretMask, redis.Host, redis.Port, redis.Db);
    Link link = dialOrFatal(redisUrl, fmt::format("{}:{}", redis.Host, redis.Port));
    commandOrFatal(link, authCommand(redis.Pass));
    commandOrFatal(link, pingCommand());
    commandOrFatal(link, selectCommand(redis.Db));
}
