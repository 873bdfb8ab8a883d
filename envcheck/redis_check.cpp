#include "envcheck/redis_check.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/console.h"
#include "envcheck/resp.h"
#include "mysql/connect_str.h"
#include "net/connection.h"

namespace {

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

// The settings reader keeps a "\u0000" inside a text; the resolver would read
// the host only up to it and reach another server than the one named, so a
// NUL in the host or the password ends the check before anything is sent.
void refuseNulOrFatal(const std::string& redisUrl, const RedisConfig& redis) {
    if (redis.Host.find('\0') != std::string::npos)
        failCheck(redisUrl, "redisConfig.Host holds a NUL character; nothing was contacted");
    if (redis.Pass.find('\0') != std::string::npos)
        failCheck(redisUrl, "redisConfig.Pass holds a NUL character; nothing was contacted");
}

Link dialOrFatal(const std::string& redisUrl, const std::string& address) {
    Result<DialAddress> target = dialAddress(address);
    if (!target)
        failCheck(redisUrl, "{}", target.error());
    Result<Connection> connection = dial(*target, Deadline(serverAnswerLimit));
    if (!connection)
        failCheck(redisUrl, "{}", connection.error());
    return Link{redisUrl, std::move(*connection), {}};
}

// Exactly one reply, framed and held to the protocol's rules before the client
// library reads it.
std::string readReplyOrFatal(Link& link) {
    Deadline deadline(serverAnswerLimit);
    for (;;) {
        Result<std::optional<std::size_t>> scan = scanReply(link.unread);
        if (!scan)
            failCheck(link.redisUrl, "protocol error: {}", scan.error());
        if (std::optional<std::size_t> length = *scan) {
            std::string reply = link.unread.substr(0, *length);
            link.unread.erase(0, *length);
            return reply;
        }
        if (Error received = link.connection.readSome(link.unread, deadline); received.failed())
            failCheck(link.redisUrl, "{}", received.error());
    }
}

void commandOrFatal(Link& link, const Result<std::string>& command) {
    if (!command)
        failCheck(link.redisUrl, "{}", command.error());
    Error written = link.connection.writeAll(*command, Deadline(serverAnswerLimit));
    if (written.failed())
        failCheck(link.redisUrl, "{}", written.error());
    if (Error replied = readReply(readReplyOrFatal(link)); replied.failed())
        failCheck(link.redisUrl, "{}", replied.error());
}

}  // namespace

void testRedis(Setting globalSetting) {
    const RedisConfig& redis = globalSetting.RedisConfig;
    std::string redisUrl =
        fmt::format("redis://:{}@{}:{}/{}", secretMask, redis.Host, redis.Port, redis.Db);
    refuseNulOrFatal(redisUrl, redis);
    Link link = dialOrFatal(redisUrl, fmt::format("{}:{}", redis.Host, redis.Port));
    commandOrFatal(link, authCommand(redis.Pass));
    commandOrFatal(link, pingCommand());
    commandOrFatal(link, selectCommand(redis.Db));
}
