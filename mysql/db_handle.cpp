#include "mysql/db_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <errmsg.h>
#include <mysqld_error.h>
#include <fmt/format.h>

#include "common/text.h"
#include "mysql/login.h"
#include "mysql/session_error.h"
#include "mysql/session_io.h"
#include "net/address.h"
#include "net/socket.h"
#include "net/system_sockets.h"

namespace {

using Statement = std::unique_ptr<MYSQL_STMT, Releaser<mysql_stmt_close>>;
using ResultSet = std::unique_ptr<MYSQL_RES, Releaser<mysql_free_result>>;

// A session found broken before a statement could be sent on it (the peer let
// go of it while it was idle, or the send failed) is replaced, up to this many
// attempts in all; the last one always runs on a new session.
constexpr int maxAttempts = 3;
constexpr std::size_t maxIdleSessions = 2;

std::string statementError(MYSQL_STMT* statement) {
    return formatError(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                       mysql_stmt_error(statement));
}

// The session can no longer carry a statement.
bool isBroken(unsigned int code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST ||
           code == CR_SERVER_LOST_EXTENDED;
}

unsigned int wholeSeconds(std::chrono::nanoseconds duration) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
    return static_cast<unsigned int>(std::min<std::int64_t>(seconds, 0xFFFFFFFF));
}

template <typename Outcome>
Outcome failed(std::string error);

template <>
Error failed(std::string error) {
    return error;
}

template <>
BatchOutcome failed(std::string error) {
    BatchOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

template <>
std::optional<std::size_t> failed(std::string) {
    return std::nullopt;
}

template <>
QueryResult failed(std::string error) {
    QueryResult result;
    result.queryError = std::move(error);
    return result;
}

// Reads and discards the result sets that follow the current one.
Error discardMoreResults(MYSQL* session) {
    while (mysql_more_results(session)) {
        if (mysql_next_result(session) > 0)
            return sessionError(session);
        ResultSet rows(mysql_store_result(session));
        if (!rows && mysql_field_count(session) != 0)
            return sessionError(session);
    }
    return std::nullopt;
}

// Reads and discards every result set the server sends for one statement.
Error discardResults(MYSQL* session) {
    ResultSet rows(mysql_store_result(session));
    if (!rows && mysql_field_count(session) != 0)
        return sessionError(session);
    rows.reset();
    return discardMoreResults(session);
}

// The results of a batch come one per statement as the server finishes each.
// Waking for every one of them would cost the client as much as sending the
// statements one by one did, so whenever none is waiting the client first
// sleeps this long and then takes all that came meanwhile.
constexpr std::chrono::milliseconds gatherResults{20};

// Moves on to the next result of a batch; as mysql_next_result.
int nextResult(MYSQL* m) {
    int status = 0;
    int waitFor = mysql_next_result_start(&status, m);
    while (waitFor != 0) {
        int timeout = -1;
        if (waitFor & MYSQL_WAIT_TIMEOUT)
            timeout = static_cast<int>(mysql_get_timeout_value_ms(m));
        if (waitFor & MYSQL_WAIT_READ) {
            std::this_thread::sleep_for(gatherResults);
            if (timeout >= 0)
                timeout = std::max(0, timeout - static_cast<int>(gatherResults.count()));
        }
        Clock::time_point until =
            timeout < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
        std::optional<SocketReady> ready =
            waitSocket(mysql_get_socket(m), SocketReady{.read = (waitFor & MYSQL_WAIT_READ) != 0,
                                                        .write = (waitFor & MYSQL_WAIT_WRITE) != 0},
                       until);
        int happened = !ready ? MYSQL_WAIT_TIMEOUT
                              : (ready->read ? MYSQL_WAIT_READ : 0) | (ready->write ? MYSQL_WAIT_WRITE : 0);
        if (happened != 0)
            waitFor = mysql_next_result_cont(&status, m, happened);
    }
    return status;
}

// Reads and discards the result of the statement at hand, and no further.
Error discardOneResult(MYSQL* session) {
    ResultSet rows(mysql_store_result(session));
    if (!rows && mysql_field_count(session) != 0)
        return sessionError(session);
    return std::nullopt;
}

// A pooled session that its peer has closed or reset, or on which the peer has
// sent something unasked (a server ending an idle session says why first), is
// no longer fit for a statement. A half-closed socket still takes the send and
// only the read then finds the end, when the statement may already have been
// lost; a look at the socket finds it first, without a round trip.
bool peerLetGo(MYSQL* session) {
    Result<std::string> arrived = peekArrived(mysql_get_socket(session));
    return !arrived || !arrived->empty();
}

std::string allowedAuthMethods(const ConnectConfig& config) {
    std::string methods = "caching_sha2_password,sha256_password,client_ed25519";
    if (config.allowNativePasswords)
        methods += ",mysql_native_password";
    if (config.allowCleartextPasswords)
        methods += ",mysql_clear_password";
    if (config.allowOldPasswords)
        methods += ",mysql_old_password";
    return methods;
}

// The client's table is searched by number, since its look-up by name knows
// character sets only. "utf8_" collations go by their "utf8mb3_" names there.
const MARIADB_CHARSET_INFO* findCollation(std::string_view name) {
    std::string alias;
    if (name.starts_with("utf8_"))
        alias = "utf8mb3_" + std::string(name.substr(5));
    for (unsigned int nr = 1; nr < 4096; ++nr) {
        const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(nr);
        if (info != nullptr && info->name != nullptr && (name == info->name || alias == info->name))
            return info;
    }
    return nullptr;
}

}  // namespace

DbHandle::DbHandle(ConnectConfig config, std::chrono::seconds ioTimeout)
    : config_(std::move(config)), ioTimeout_(ioTimeout) {}

namespace {

Result<Endpoint> endpointOf(const ConnectConfig& c) {
    Endpoint endpoint;
    if (c.net == "unix") {
        if (!unixSocketsAvailable)
            return Failure{fmt::format("dial unix {}: Unix sockets are not supported on Windows, "
                                       "use tcp(host:port)", c.addr)};
        endpoint.host = "localhost";
        endpoint.socketPath = c.addr.c_str();
        endpoint.protocol = MYSQL_PROTOCOL_SOCKET;
        return endpoint;
    }
    if (c.net != "tcp")
        return Failure{fmt::format("dial {}: unknown network {}", c.net, c.net)};
    Result<DialAddress> address = dialAddress(c.addr);
    if (!address)
        return Failure{address.error()};
    endpoint.host = address->host.empty() ? "localhost" : address->host;
    endpoint.port = address->port;
    return endpoint;
}

void applyOptions(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint,
                  const MARIADB_CHARSET_INFO& collation, std::chrono::seconds ioTimeout) {
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, collation.csname);
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &endpoint.protocol);
    // The connect time-out is the kit's own (Login below); the library would
    // only bound each attempt's wait with it.
    mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
    mysql_optionsv(m, MARIADB_OPT_IO_WAIT, waitWithinPhase);
    const auto ioLimit = [&](std::chrono::nanoseconds configured) {
        return configured.count() > 0 ? wholeSeconds(configured)
                                       : static_cast<unsigned int>(ioTimeout.count());
    };
    if (unsigned int seconds = ioLimit(c.readTimeout))
        mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &seconds);
    if (unsigned int seconds = ioLimit(c.writeTimeout))
        mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    if (c.tls != TlsMode::off) {
        my_bool verify = c.tls == TlsMode::verifyFull;
        my_bool enforce = !(c.tls == TlsMode::preferred || c.allowFallbackToPlaintext);
        mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        if (enforce)
            mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    }
    my_bool cleartext = c.allowCleartextPasswords;
    mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext);
    std::string methods = allowedAuthMethods(c);
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, methods.c_str());
    unsigned int localInfile = c.allowAllFiles;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    for (const auto& [name, value] : c.connectionAttributes)
        mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, name.c_str(), value.c_str());
    if (c.maxAllowedPacket > 0) {
        unsigned long packet = static_cast<unsigned long>(c.maxAllowedPacket);
        mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
    }
}

// The statements that set a new session up, bound by what is left of its
// login's time limit.
struct SetUp {
    MYSQL* m;
    Clock::time_point until;
    std::string timedOut;
    bool blocking;  // makesBlockingCalls

    template <typename Start, typename Continue, typename Call>
    bool finish(Start start, Continue resume, Call call) const {
        return blocking ? finishBlockingBy(m, until, call) : finishBy(m, until, start, resume);
    }

    // The statement's result sets, read and discarded.
    Error run(const std::string& sql) const {
        if (Error error = send(sql))
            return error;
        for (;;) {
            Result<ResultSet> rows = storeResult();
            if (!rows)
                return rows.failure();
            if (!*rows && mysql_field_count(m) != 0)
                return sessionError(m);
            if (!mysql_more_results(m))
                return std::nullopt;
            int next = 0;
            if (!finish([&] { return mysql_next_result_start(&next, m); },
                        [&](int ready) { return mysql_next_result_cont(&next, m, ready); },
                        [&] { next = mysql_next_result(m); }))
                return timedOut;
            if (next > 0)
                return sessionError(m);
        }
    }

    Error send(const std::string& sql) const {
        int failed = 0;
        if (!finish([&] { return mysql_real_query_start(&failed, m, sql.data(), sql.size()); },
                    [&](int ready) { return mysql_real_query_cont(&failed, m, ready); },
                    [&] { failed = mysql_real_query(m, sql.data(), sql.size()); }))
            return timedOut;
        return failed != 0 ? sessionError(m) : Error();
    }

    Result<ResultSet> storeResult() const {
        MYSQL_RES* rows = nullptr;
        if (!finish([&] { return mysql_store_result_start(&rows, m); },
                    [&](int ready) { return mysql_store_result_cont(&rows, m, ready); },
                    [&] { rows = mysql_store_result(m); }))
            return Failure{timedOut};
        return ResultSet(rows);
    }
};

Error adoptServerPacketLimit(const SetUp& setUp) {
    MYSQL* m = setUp.m;
    if (Error error = setUp.send("SELECT @@max_allowed_packet"))
        return error;
    Result<ResultSet> rows = setUp.storeResult();
    if (!rows)
        return rows.failure();
    MYSQL_ROW row = *rows ? mysql_fetch_row(rows->get()) : nullptr;
    if (row == nullptr || row[0] == nullptr)
        return sessionError(m);
    unsigned long size = std::strtoul(row[0], nullptr, 10);
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &size);
    return std::nullopt;
}

// The character sets to try, then one SET for the other session settings.
Error applySessionSettings(const SetUp& setUp, const ConnectConfig& c,
                                                const MARIADB_CHARSET_INFO& collation) {
    MYSQL* m = setUp.m;
    if (!c.charsets.empty()) {
        Error error;
        for (const std::string& charset : c.charsets) {
            std::string sql = "SET NAMES " + charset;
            if (c.collationGiven)
                sql += " COLLATE " + c.collation;
            if (!(error = setUp.run(sql)))
                break;
        }
        if (error)
            return error;
    } else if (m->charset == nullptr || m->charset->nr != collation.nr) {
        // The login can only announce a character set's first collation.
        if (auto error = setUp.run(fmt::format("SET NAMES {} COLLATE {}", collation.csname, c.collation)))
            return error;
    }
    if (c.sessionSettings.empty())
        return std::nullopt;
    std::string sql = "SET ";
    for (const auto& [name, value] : c.sessionSettings) {
        if (sql.size() > 4)
            sql += ", ";
        sql += name + " = " + value;
    }
    return setUp.run(sql);
}

}  // namespace

Result<Session> DbHandle::connect() {
    const ConnectConfig& c = config_;
    const MARIADB_CHARSET_INFO* collation = findCollation(c.collation);
    if (collation == nullptr)
        return Failure{fmt::format("unknown collation: {}", quoted(c.collation))};
    Result<Endpoint> endpoint = endpointOf(c);
    if (!endpoint)
        return Failure{endpoint.error()};
    Session session(mysql_init(nullptr));
    if (!session)
        return Failure{"out of memory"};
    MYSQL* m = session.get();
    applyOptions(m, c, *endpoint, *collation, ioTimeout_);

    unsigned long flags = 0;
    if (c.multiStatements)
        flags |= CLIENT_MULTI_STATEMENTS;
    if (c.clientFoundRows)
        flags |= CLIENT_FOUND_ROWS;
    Login login(m, c, *endpoint);
    if (Error error = login.run(flags))
        return Failure{std::move(*error)};
    keepAlive(mysql_get_socket(m));
    SetUp setUp{m, login.deadline(), login.timedOut(), makesBlockingCalls(c)};
    LibraryWaitsBound bound(setUp.until);
    Error failure;
    if (c.maxAllowedPacket <= 0)
        failure = adoptServerPacketLimit(setUp);
    if (!failure)
        failure = applySessionSettings(setUp, c, *collation);
    if (failure)
        return Failure{std::move(*failure)};
    return session;
}

void DbHandle::handBack(Session session) {
    idle_.push_back(std::move(session));
    if (idle_.size() > maxIdleSessions)
        idle_.erase(idle_.begin());
}

template <typename Outcome, typename Use>
Outcome DbHandle::withSession(Use use) {
    for (int attempt = 1;; ++attempt) {
        Session session;
        if (attempt < maxAttempts && !idle_.empty()) {
            session = std::move(idle_.back());
            idle_.pop_back();
            if (peerLetGo(session.get()))
                continue;
        } else {
            Result<Session> opened = connect();
            if (!opened)
                return failed<Outcome>(opened.error());
            session = std::move(*opened);
        }
        unsigned int code = 0;
        Outcome result = use(session.get(), code);
        if (code == CR_SERVER_GONE_ERROR && attempt < maxAttempts)
            continue;
        if (!isBroken(code))
            handBack(std::move(session));
        return result;
    }
}

Error DbHandle::ping() {
    return withSession<Error>(
        [this](MYSQL* m, unsigned int& code) -> Error {
            Clock::time_point until = after(phaseLimit);
            LibraryWaitsBound bound(until);
            int failed = 0;
            bool done = makesBlockingCalls(config_)
                            ? finishBlockingBy(m, until, [&] { failed = mysql_ping(m); })
                            : finishBy(m, until, [&] { return mysql_ping_start(&failed, m); },
                                       [&](int ready) { return mysql_ping_cont(&failed, m, ready); });
            if (!done) {
                // The session is mid-exchange and must not go back to the pool.
                code = CR_SERVER_LOST;
                return fmt::format("ping {}: timed out after {}", config_.addr, limitText(phaseLimit));
            }
            if (failed == 0)
                return std::nullopt;
            code = mysql_errno(m);
            return sessionError(m);
        });
}

Error DbHandle::exec(std::string_view sql) {
    return exec([sql](const SqlQuoter&) { return std::string(sql); });
}

Error DbHandle::exec(const StatementBuilder& build) {
    return withSession<Error>(
        [&](MYSQL* m, unsigned int& code) -> Error {
            std::string sql = build(SqlQuoter(m));
            Error error;
            if (mysql_real_query(m, sql.data(), sql.size()) != 0)
                error = sessionError(m);
            else
                error = discardResults(m);
            if (error)
                code = mysql_errno(m);
            return error;
        });
}

std::optional<std::size_t> DbHandle::enableStatementBatches() {
    return withSession<std::optional<std::size_t>>(
        [&](MYSQL* m, unsigned int& code) -> std::optional<std::size_t> {
            if (mysql_set_server_option(m, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) {
                code = mysql_errno(m);
                return std::nullopt;
            }
            constexpr std::string_view probe = "SELECT @@max_allowed_packet;SELECT 2";
            if (mysql_real_query(m, probe.data(), probe.size()) != 0) {
                code = mysql_errno(m);
                return std::nullopt;
            }
            // The one value of each result, every result read to the end.
            std::vector<std::optional<std::string>> values;
            for (;;) {
                ResultSet rows(mysql_store_result(m));
                if (!rows && mysql_field_count(m) != 0) {
                    code = mysql_errno(m);
                    return std::nullopt;
                }
                std::optional<std::string>& value = values.emplace_back();
                MYSQL_ROW row = rows && mysql_num_rows(rows.get()) == 1 &&
                                        mysql_num_fields(rows.get()) == 1
                                    ? mysql_fetch_row(rows.get())
                                    : nullptr;
                if (row != nullptr && row[0] != nullptr)
                    value = row[0];
                if (!mysql_more_results(m))
                    break;
                if (mysql_next_result(m) > 0) {
                    code = mysql_errno(m);
                    return std::nullopt;
                }
            }
            if (values.size() != 2 || !values[0] || values[1] != "2")
                return std::nullopt;
            ParsedInt packet = parseDecimal(*values[0]);
            if (packet.error != NumberError::none || packet.value <= 0)
                return std::nullopt;
            return static_cast<std::size_t>(packet.value);
        });
}

BatchOutcome DbHandle::execBatch(std::string_view text, std::size_t count) {
    return withSession<BatchOutcome>([&](MYSQL* m, unsigned int& code) {
        BatchOutcome outcome;
        const auto stop = [&] {
            code = mysql_errno(m);
            outcome.error = sessionError(m);
            outcome.unparsed = code == ER_PARSE_ERROR || code == ER_SYNTAX_ERROR;
        };
        // The client library hands the waits for results back (nextResult),
        // unless the session makes blocking calls.
        mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
        int status = mysql_real_query(m, text.data(), text.size());
        for (;;) {
            if (status > 0 || discardOneResult(m)) {
                stop();
                break;
            }
            ++outcome.done;
            if (!mysql_more_results(m))
                break;
            // More results than statements: one of them answered with several
            // (as a CALL does) and no result can be matched to its statement.
            if (outcome.done == count) {
                --outcome.done;
                outcome.error = fmt::format("the server answered with more results than the {} "
                                            "statements sent", count);
                if (discardMoreResults(m))
                    code = CR_SERVER_LOST;
                break;
            }
            status = makesBlockingCalls(config_) ? mysql_next_result(m) : nextResult(m);
        }
        if (!outcome.error && outcome.done < count)
            outcome.error = fmt::format("the server read {} statements where {} were sent",
                                        outcome.done, count);
        // Once part of the text went out, the batch must not be sent again on
        // another session.
        if (outcome.done > 0 && code == CR_SERVER_GONE_ERROR)
            code = CR_SERVER_LOST;
        return outcome;
    });
}

QueryResult DbHandle::query(std::string_view sql) {
    return withSession<QueryResult>([&](MYSQL* m, unsigned int& code) {
        QueryResult result;
        if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
            code = mysql_errno(m);
            result.queryError = sessionError(m);
            return result;
        }
        ResultSet rows(mysql_use_result(m));
        if (!rows) {
            if (mysql_field_count(m) != 0) {
                code = mysql_errno(m);
                result.queryError = sessionError(m);
            }
            return result;
        }
        unsigned int columns = mysql_num_fields(rows.get());
        while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
            unsigned long* lengths = mysql_fetch_lengths(rows.get());
            Row& values = result.rows.emplace_back();
            for (unsigned int i = 0; i < columns; ++i)
                values.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
        }
        if (mysql_errno(m) != 0) {
            code = mysql_errno(m);
            result.rowError = sessionError(m);
            return result;
        }
        rows.reset();
        if (Error error = discardMoreResults(m)) {
            code = mysql_errno(m);
            result.rowError = std::move(error);
        }
        return result;
    });
}

QueryResult DbHandle::queryBound(std::string_view sql, std::string_view param) {
    return withSession<QueryResult>([&](MYSQL* m, unsigned int& code) {
        QueryResult result;
        Statement statement(mysql_stmt_init(m));
        const auto fail = [&](Error& where) {
            code = mysql_stmt_errno(statement.get());
            where = statementError(statement.get());
            return result;
        };
        if (!statement) {
            code = mysql_errno(m);
            result.queryError = sessionError(m);
            return result;
        }
        if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0)
            return fail(result.queryError);
        unsigned long paramLength = param.size();
        MYSQL_BIND input{};
        input.buffer_type = MYSQL_TYPE_STRING;
        input.buffer = const_cast<char*>(param.data());
        input.buffer_length = param.size();
        input.length = &paramLength;
        if (mysql_stmt_bind_param(statement.get(), &input) != 0 ||
            mysql_stmt_execute(statement.get()) != 0)
            return fail(result.queryError);

        unsigned int columns = mysql_stmt_field_count(statement.get());
        std::vector<MYSQL_BIND> outputs(columns);
        std::vector<unsigned long> lengths(columns);
        std::vector<my_bool> nulls(columns);
        for (unsigned int i = 0; i < columns; ++i) {
            outputs[i].buffer_type = MYSQL_TYPE_STRING;
            outputs[i].length = &lengths[i];
            outputs[i].is_null = &nulls[i];
        }
        if (columns > 0 && mysql_stmt_bind_result(statement.get(), outputs.data()) != 0)
            return fail(result.rowError);
        for (;;) {
            int fetched = mysql_stmt_fetch(statement.get());
            if (fetched == MYSQL_NO_DATA)
                break;
            if (fetched == 1)
                return fail(result.rowError);
            Row& values = result.rows.emplace_back();
            for (unsigned int i = 0; i < columns; ++i) {
                std::string& value = values.emplace_back(nulls[i] ? 0 : lengths[i], '\0');
                if (value.empty())
                    continue;
                MYSQL_BIND column{};
                column.buffer_type = MYSQL_TYPE_STRING;
                column.buffer = value.data();
                column.buffer_length = value.size();
                if (mysql_stmt_fetch_column(statement.get(), &column, i, 0) != 0)
                    return fail(result.rowError);
            }
        }
        return result;
    });
}

Result<std::optional<Row>> DbHandle::queryRow(std::string_view sql) {
    QueryResult result = query(sql);
    if (Error error = result.queryError ? result.queryError : result.rowError)
        return Failure{std::move(*error)};
    if (result.rows.empty())
        return std::optional<Row>();
    return std::optional<Row>(std::move(result.rows.front()));
}

void DbHandle::close() { idle_.clear(); }
