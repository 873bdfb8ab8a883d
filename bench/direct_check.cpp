// The environment check's exchange made straight with the two client
// libraries, the yardstick that 02_Sollvane is measured against: login with
// the collation's SET NAMES and a ping, then AUTH, PING and SELECT. It reads
// the assets/setting.json that the benchmark writes, in that plain form only,
// and keeps to the C library so that it loads nothing the exchange does not
// need.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hiredis/hiredis.h>
#include <mysql.h>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Copies the text between 'before' (found from 'from' on) and the next byte of
// 'stops' into 'into'; returns where that text ends.
const char* take(const char* from, const char* before, const char* stops, char* into,
                 std::size_t size) {
    const char* start = std::strstr(from, before);
    if (start == nullptr)
        fail(before);
    start += std::strlen(before);
    while (*start == ' ')
        ++start;
    std::size_t length = std::strcspn(start, stops);
    if (length >= size)
        fail(before);
    std::memcpy(into, start, length);
    into[length] = '\0';
    return start + length;
}

}  // namespace

int main() {
    static char text[64 * 1024];
    FILE* file = std::fopen("assets/setting.json", "rb");
    if (file == nullptr)
        fail("assets/setting.json");
    text[std::fread(text, 1, sizeof text - 1, file)] = '\0';
    std::fclose(file);

    // "user:password@tcp(host:port)/database?..." then "Host", "Port", "Db", "Pass".
    char user[256], password[256], host[256], port[16], database[256];
    char redisHost[256], redisPort[16], redisDb[32], redisPass[256];
    const char* at = take(text, "\"mySqlConnectStr\":", ":", user, sizeof user);
    std::memmove(user, user + 1, std::strlen(user));  // the opening quote
    at = take(at, ":", "@", password, sizeof password);
    at = take(at, "@tcp(", ":", host, sizeof host);
    at = take(at, ":", ")", port, sizeof port);
    take(at, ")/", "?\"", database, sizeof database);
    take(text, "\"Host\": \"", "\"", redisHost, sizeof redisHost);
    take(text, "\"Port\":", ",}", redisPort, sizeof redisPort);
    take(text, "\"Db\":", ",}", redisDb, sizeof redisDb);
    take(text, "\"Pass\": \"", "\"", redisPass, sizeof redisPass);

    MYSQL* m = mysql_init(nullptr);
    unsigned int seconds = 5;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, host, user, password, database,
                            static_cast<unsigned int>(std::atoi(port)), nullptr, 0))
        fail(mysql_error(m));
    const char names[] = "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci";
    if (mysql_real_query(m, names, sizeof names - 1) != 0 || mysql_ping(m) != 0)
        fail(mysql_error(m));
    mysql_close(m);
    std::puts("01-MySQL 连接成功!!!");

    timeval limit{5, 0};
    redisContext* redis = redisConnectWithTimeout(redisHost, std::atoi(redisPort), limit);
    if (redis == nullptr || redis->err)
        fail(redis ? redis->errstr : "redis: out of memory");
    redisSetTimeout(redis, limit);
    redisReply* replies[] = {
        static_cast<redisReply*>(redisCommand(redis, "AUTH %s", redisPass)),
        nullptr, nullptr};
    if (replies[0] != nullptr && replies[0]->type != REDIS_REPLY_ERROR)
        replies[1] = static_cast<redisReply*>(redisCommand(redis, "PING"));
    if (replies[1] != nullptr && replies[1]->type != REDIS_REPLY_ERROR)
        replies[2] = static_cast<redisReply*>(redisCommand(redis, "SELECT %s", redisDb));
    for (redisReply* reply : replies) {
        if (reply == nullptr)
            fail(redis->errstr[0] ? redis->errstr : "redis: no reply");
        if (reply->type == REDIS_REPLY_ERROR)
            fail(reply->str);
        freeReplyObject(reply);
    }
    redisFree(redis);
    std::puts("02-Redis 连接成功!!!");
    std::puts("检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!");
    return 0;
}
