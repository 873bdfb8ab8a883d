#include "mysql/internal/login.h"

#include <errmsg.h>
#include <fmt/format.h>

#include "mysql/internal/login_packets.h"
#include "mysql/internal/error_text.h"
#include "mysql/internal/library_hooks.h"
#include "mysql/internal/trust_store.h"
#include "net/connection.h"

namespace {

// Whether the kit or the library finds it, a demanded TLS that the server does
// not offer reads the same.
constexpr const char* tlsNotOffered = "TLS requested but server does not support TLS";

bool demandsTls(const ConnectConfig& c) {
    return c.tls != TlsMode::off && c.tls != TlsMode::preferred && !c.allowFallbackToPlaintext;
}

// What one login holds while it runs: the connect string, where it goes,
// the opening exchange, and what it has seen of the server so far.
class Login {
public:
    Login(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint, Exchange& opening)
        : m_(m), c_(c), endpoint_(endpoint), opening_(opening) {}

    Error run(unsigned long flags);

private:
    std::string timedOut() const;
    Error runNonBlocking(unsigned long flags, const char* database);
    Error runBlocking(unsigned long flags, const char* database);
    std::string where() const;
    Error beginLogin(NativeSocket socket);
    Error settle(TlsOffer offer, const std::string& method);
    std::string refusal() const;

    MYSQL* m_;
    const ConnectConfig& c_;
    const Endpoint& endpoint_;
    Exchange& opening_;
    bool loggingIn_ = false;
    AskedMethod asked_;
};

}  // namespace

Error Login::run(unsigned long flags) {
    Exchange::FollowReads follow(opening_, m_, asked_);
    // Without a connect time-out the library's own lookup is as good.
    if (endpoint_.protocol == MYSQL_PROTOCOL_TCP && c_.timeout.count() > 0) {
        Error lookedUp = opening_.lookUp(endpoint_.host, std::chrono::ceil<std::chrono::seconds>(c_.timeout));
        if (lookedUp.failed())
            return fmt::format("{}: {}", where(), lookedUp.error());
    }
    const char* database = c_.dbName.empty() ? nullptr : c_.dbName.c_str();
    if (opening_.mode() == CallMode::blocking)
        return runBlocking(flags, database);
    return runNonBlocking(flags, database);
}

Error Login::runNonBlocking(unsigned long flags, const char* database) {
    MYSQL* connected = nullptr;
    int status = mysql_real_connect_start(&connected, m_, endpoint_.host.c_str(), c_.user.c_str(),
                                          c_.password.c_str(), database, endpoint_.port,
                                          endpoint_.socketPath, flags);
    while (status != 0) {
        // A first wait that is not for the connect to finish means the
        // connection was made at once.
        if (!loggingIn_ && (status & MYSQL_WAIT_WRITE) == 0)
            if (Error begun = beginLogin(mysql_get_socket(m_)); begun.failed())
                return begun;
        std::optional<Resume> resume = opening_.await(m_, status);
        if (!resume)
            return timedOut();
        if (!loggingIn_ && resume->status != MYSQL_WAIT_TIMEOUT && !resume->ready.failed)
            if (Error begun = beginLogin(mysql_get_socket(m_)); begun.failed())
                return begun;
        status = mysql_real_connect_cont(&connected, m_, resume->status);
    }
    if (connected == nullptr)
        return Clock::now() >= opening_.deadline() ? timedOut() : refusal();
    opening_.releaseBlockingCalls(m_, mysql_get_socket(m_));
    return {};
}

// The same steps through the library's blocking connect. Winsock never
// connects a non-blocking socket at once, so the library always waits for the
// connection in the kit's hook, and the login's limit and a demanded TLS are
// settled there (ConnectWatch); from then on each blocking call fails once
// the limit has passed (boundBlockingCalls).
Error Login::runBlocking(unsigned long flags, const char* database) {
    Error begun;
    NativeSocket socket = noSocket;
    Exchange::ConnectWatch watch(opening_, [&](NativeSocket connected) {
        // The library goes on to the host's next address after a failure;
        // none of them may be logged in to instead. Once the login has
        // begun, a later wait to write is only that.
        if (begun.failed())
            return false;
        if (socket != noSocket)
            return true;
        socket = connected;
        begun = beginLogin(connected);
        return begun.ok();
    });
    MYSQL* connected = mysql_real_connect(m_, endpoint_.host.c_str(), c_.user.c_str(),
                                          c_.password.c_str(), database, endpoint_.port,
                                          endpoint_.socketPath, flags);
    if (socket != noSocket)
        opening_.releaseBlockingCalls(m_, socket);
    if (connected != nullptr)
        return {};
    if (begun.failed())
        return begun;
    return Clock::now() >= opening_.deadline() ? timedOut() : refusal();
}

std::string Login::where() const {
    if (endpoint_.protocol == MYSQL_PROTOCOL_SOCKET)
        return fmt::format("dial unix {}", c_.addr);
    return fmt::format("dial tcp {}", c_.addr);
}

std::string Login::timedOut() const {
    if (loggingIn_)
        return fmt::format("login to {}: timed out after {}", c_.addr, limitText(serverAnswerLimit));
    return fmt::format("{}: timed out after {}", where(), limitText(c_.timeout));
}

// The connection is made: the greeting and the login get their own limit.
// The kit reads the greeting before the library answers it and settles there
// what the library must not decide alone: a demanded TLS that the server
// does not offer ends the login before anything is sent.
Error Login::beginLogin(NativeSocket socket) {
    loggingIn_ = true;
    opening_.moveDeadline(after(serverAnswerLimit), timedOut());
    if (c_.tls != TlsMode::off)
        opening_.boundBlockingCalls(socket);
    for (;;) {
        Result<std::string> arrived = peekArrived(socket);
        if (!arrived)
            return {};  // the library reports the broken connection
        TlsOffer offer = tlsOffer(*arrived);
        if (offer == TlsOffer::serverError)
            return {};
        if (offer == TlsOffer::notOffered && demandsTls(c_))
            return tlsNotOffered;
        if (offer != TlsOffer::undecided) {
            if (std::optional<std::string> method = greetingMethod(*arrived))
                return settle(offer, *method);
        }
        if (!opening_.awaitMoreThan(socket, arrived->size()))
            return timedOut();
    }
}

// The library takes "TLS requested" for "the connection is secure" and would
// then send a password in clear where the method asks for it; a session that
// runs without TLS must look plain to it, so that it encrypts the password
// with the server's RSA key instead. A login method the kit lacks is
// answered with mysql_native_password, and the server may then switch.
// A verified session takes the host's trust store, and without one ends
// before anything is sent.
Error Login::settle(TlsOffer offer, const std::string& method) {
    if (c_.tls != TlsMode::off && offer != TlsOffer::offered) {
        my_bool off = 0;
        mysql_optionsv(m_, MYSQL_OPT_SSL_ENFORCE, &off);
        mysql_optionsv(m_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    }
    if (c_.tls == TlsMode::verifyFull && offer == TlsOffer::offered) {
        std::optional<TrustStore> store = hostTrustStore();
        if (!store)
            return noTrustStore;
        if (!store->file.empty())
            mysql_optionsv(m_, MYSQL_OPT_SSL_CA, store->file.c_str());
        if (!store->dir.empty())
            mysql_optionsv(m_, MYSQL_OPT_SSL_CAPATH, store->dir.c_str());
    }
    if (!method.empty() && !knownMethod(method) && c_.allowNativePasswords)
        mysql_optionsv(m_, MYSQL_DEFAULT_AUTH, "mysql_native_password");
    return {};
}

std::string Login::refusal() const {
    unsigned int code = mysql_errno(m_);
    if (code == CR_SSL_CONNECTION_ERROR && !greetingOffersTls(m_))
        return tlsNotOffered;
    if (code == CR_PLUGIN_NOT_ALLOWED || code == CR_AUTH_PLUGIN_CANNOT_LOAD)
        return refusedMethod(asked_.method(), Exchange::FollowReads::hooked());
    if (code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR || code == CR_UNKNOWN_HOST) {
        std::optional<int> reason = trailingCode(mysql_error(m_));
        if (reason && code == CR_UNKNOWN_HOST)
            return fmt::format("{}: lookup {}: {}", where(), endpoint_.host, lookupErrorText(*reason, *reason));
        if (reason && *reason > 0)
            return fmt::format("{}: {}", where(), socketErrorText(*reason));
    }
    return sessionError(m_);
}

std::string refusedMethod(const std::optional<std::string>& asked, const Error& followed) {
    if (asked || followed.ok())
        return methodRefusal(asked);
    return fmt::format("{} (which one is unknown: {})", methodRefusal(asked), followed.error());
}

Clock::time_point connectDeadline(const ConnectConfig& c) {
    return c.timeout.count() > 0 ? after(c.timeout) : Clock::time_point::max();
}

Error logIn(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint, Exchange& opening,
            unsigned long flags) {
    return Login(m, c, endpoint, opening).run(flags);
}
