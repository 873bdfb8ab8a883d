// Cross-built Windows program that exercises each library of the stack once:
// Connector/C against a live server, the hiredis reader and encoder, fmt and
// nlohmann/json. Exit status 0 only when every check holds.
//
//   stack_smoke HOST PORT USER PASSWORD [tls]
//
// With "tls" the session must be encrypted (Schannel); the server's
// certificate is not verified.
#include <windows.h>

#include <mysql.h>
#include <hiredis/hiredis.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Running total of failed checks, raised only by check(); main prints it and derives the exit
// status from it.
int failures = 0;

// Records a result and carries on, so one failure doesn't hide later ones. Callers build the text
// before the call, whether or not the check holds, so every pointer formatted into it must be
// guarded against null.
void check(bool ok, std::string_view what) {
    fmt::print("{} {}\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// Runs connect, optional TLS check, then a query on one handle. A failed init or connect is
// counted and ends this part early, since nothing after it could run.
void mysql_part(const char* host, unsigned port, const char* user, const char* password, bool tls) {
    MYSQL* db = mysql_init(nullptr);
    check(db != nullptr, "mysql_init");
    if (db == nullptr) return;
    // In seconds; it bounds the wait for a server that doesn't answer.
    unsigned timeout = 5;
    mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // These options only affect a connection made after them, so they have to precede
    // mysql_real_connect.
    if (tls) {
        my_bool on = 1, off = 0;
        mysql_optionsv(db, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_optionsv(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    }
    if (mysql_real_connect(db, host, user, password, nullptr, port, nullptr, 0) == nullptr) {
        // The error text belongs to the handle, so it is formatted before mysql_close releases it.
        check(false, fmt::format("mysql_real_connect {}:{}: {}", host, port, mysql_error(db)));
        mysql_close(db);
        return;
    }
    check(true, fmt::format("mysql_real_connect {}:{} as {} (client {})", host, port, user,
                            mysql_get_client_info()));
    if (tls) {
        // The server's word on the session's encryption; the client's own
        // name for the cipher is shown beside it.
        const char* cipher = mysql_get_ssl_cipher(db);
        // Stays empty if the query fails, returns no row or reports an empty value, and all of
        // these fail the check below.
        std::string server_cipher;
        if (mysql_query(db, "SHOW SESSION STATUS LIKE 'Ssl_cipher'") == 0) {
            if (MYSQL_RES* res = mysql_store_result(db)) {
                // Column 0 is the variable's name and column 1 its value. The value is copied into
                // the string because the row's memory goes away with mysql_free_result.
                if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[1] != nullptr)
                    server_cipher = row[1];
                mysql_free_result(res);
            }
        }
        check(!server_cipher.empty(),
              fmt::format("TLS cipher, server: '{}', client: '{}'", server_cipher,
                          cipher != nullptr ? cipher : "(null)"));
    }
    if (mysql_query(db, "SELECT VERSION(), CONVERT('\xe6\x95\xb0\xe6\x8d\xae' USING utf8mb4)") != 0) {
        check(false, fmt::format("SELECT VERSION(): {}", mysql_error(db)));
    } else if (MYSQL_RES* res = mysql_store_result(db)) {
        MYSQL_ROW row = mysql_fetch_row(res);
        // The conditional mirrors the check because the message is formatted even when row or
        // row[0] is null.
        check(row != nullptr && row[0] != nullptr,
              fmt::format("SELECT VERSION() = {}", row && row[0] ? row[0] : "(none)"));
        check(row != nullptr && row[1] != nullptr && std::strcmp(row[1], "\xe6\x95\xb0\xe6\x8d\xae") == 0,
              "a UTF-8 string survives the round trip");
        mysql_free_result(res);
    } else {
        // The query succeeded but gave no result set; for a SELECT that is an error, so it counts
        // as a failure.
        check(false, fmt::format("mysql_store_result: {}", mysql_error(db)));
    }
    mysql_close(db);
}

void hiredis_part() {
    // The NUL inside the second argument would stop strlen after one byte, so the lengths are
    // passed explicitly: 4 and 3.
    const char* argv[] = {"AUTH", "p\x00w"};
    const size_t argvlen[] = {4, 3};
    char* cmd = nullptr;
    const int len = redisFormatCommandArgv(&cmd, 2, argv, argvlen);
    // The explicit 23 keeps the constructor from stopping at the NUL: 4 + 4 + 6 + 4 bytes up to
    // the argument, then 3 for it and 2 for its line end.
    const std::string expected = std::string("*2\r\n$4\r\nAUTH\r\n$3\r\np\x00w\r\n", 23);
    // The length is compared first, so the string is built only from a non-null buffer of exactly
    // 23 bytes.
    check(len == static_cast<int>(expected.size()) && cmd != nullptr &&
              std::string(cmd, static_cast<size_t>(len)) == expected,
          "redisFormatCommandArgv encodes binary-safe arguments");
    redisFreeCommand(cmd);

    redisReader* reader = redisReaderCreate();
    check(reader != nullptr, "redisReaderCreate");
    if (reader == nullptr) return;
    const std::string wire = "+PONG\r\n*2\r\n$3\r\nfoo\r\n:42\r\n-ERR bad\r\n";
    // Fed in two pieces: the reader must keep a reply that arrives split.
    redisReaderFeed(reader, wire.data(), 9);
    redisReaderFeed(reader, wire.data() + 9, wire.size() - 9);
    void* reply = nullptr;
    // Each call takes the next complete reply from the buffer, so the checks must follow the order
    // in wire. The caller owns the reply and frees it before reusing the pointer.
    redisReaderGetReply(reader, &reply);
    auto* r = static_cast<redisReply*>(reply);
    check(r != nullptr && r->type == REDIS_REPLY_STATUS && std::string(r->str, r->len) == "PONG",
          "reader: status reply");
    freeReplyObject(reply);
    redisReaderGetReply(reader, &reply);
    r = static_cast<redisReply*>(reply);
    // The type and element count are tested before element[0] and element[1] are touched.
    check(r != nullptr && r->type == REDIS_REPLY_ARRAY && r->elements == 2 &&
              r->element[0]->type == REDIS_REPLY_STRING &&
              std::string(r->element[0]->str, r->element[0]->len) == "foo" &&
              r->element[1]->type == REDIS_REPLY_INTEGER && r->element[1]->integer == 42,
          "reader: array of bulk string and integer");
    freeReplyObject(reply);
    redisReaderGetReply(reader, &reply);
    r = static_cast<redisReply*>(reply);
    check(r != nullptr && r->type == REDIS_REPLY_ERROR && std::string(r->str, r->len) == "ERR bad",
          "reader: error reply");
    freeReplyObject(reply);
    // With the buffer used up, the reader returns REDIS_OK and sets reply to null; that means "no
    // full reply yet", not an error.
    check(redisReaderGetReply(reader, &reply) == REDIS_OK && reply == nullptr,
          "reader: nothing more");
    redisReaderFree(reader);

    redisContext* c = redisConnect("127.0.0.1", 6379);
    // Passes only when a context comes back with its error set; a connection that succeeds counts
    // as a failure.
    check(c != nullptr && c->err != 0, fmt::format("library networking is left out: {}",
                                                   c != nullptr ? c->errstr : "(no context)"));
    redisFree(c);
}

void json_part() {
    const auto j = nlohmann::json::parse(R"({"Host":"10.0.0.6","Port":6379,"Pass":"\u5bc6"})");
    check(j.at("Port").get<int>() == 6379 && j.at("Pass").get<std::string>() == "\xe5\xaf\x86",
          "nlohmann/json parses");
}

}  // namespace

int main(int argc, char** argv) {
    // A sixth argument other than "tls" leaves this false and ends in the usage message, so a
    // mistyped flag can't quietly run without encryption.
    const bool tls = argc == 6 && std::string_view(argv[5]) == "tls";
    if (argc != 5 && !tls) {
        fmt::print(stderr, "usage: stack_smoke HOST PORT USER PASSWORD [tls]\n");
        // Status 2 marks wrong usage, apart from 1 for failed checks.
        return 2;
    }
    check(GetACP() == CP_UTF8, fmt::format("process code page is UTF-8 (GetACP() = {})", GetACP()));
    fmt::print("fmt {} prints UTF-8: 连接成功\n", FMT_VERSION);
    json_part();
    hiredis_part();
    // The parts that need no server run first, so their results are printed even if the connection
    // fails.
    mysql_part(argv[1], static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), argv[3], argv[4], tls);
    fmt::print("{} failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
