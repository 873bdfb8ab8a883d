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
// the opening exchange, and what it has seen of the server so far. It
// follows the opening from inside the library's connect (OpeningFollower).
class Login final : public OpeningFollower {
public:
    Login(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint, Exchange& opening)
        : m_(m), c_(c), endpoint_(endpoint), opening_(opening) {}

    Error run(unsigned long flags);
    bool connected(NativeSocket socket) override;
    void arrived(std::string_view bytes) override;

private:
    bool loggingIn() const { return socket_ != noSocket; }
    std::string timedOut() const;
    std::string where() const;
    void begin(NativeSocket socket);
    Error readGreeting();
    Error settle(TlsOffer offer, const std::string& method);
    std::string refusal() const;

    MYSQL* m_;
    const ConnectConfig& c_;
    const Endpoint& endpoint_;
    Exchange& opening_;
    NativeSocket socket_ = noSocket;
    std::string greeting_;
    bool greeted_ = false;
    Error stopped_;
    AskedMethod asked_;
};

}  // namespace

Error Login::run(unsigned long flags) {
    // Without a connect time-out the library's own lookup is as good.
    if (endpoint_.protocol == MYSQL_PROTOCOL_TCP && c_.timeout.count() > 0) {
        Error lookedUp = opening_.lookUp(endpoint_.host, std::chrono::ceil<std::chrono::seconds>(c_.timeout));
        if (lookedUp.failed())
            return fmt::format("{}: {}", where(), lookedUp.error());
    }
    bool connected = opening_.connect(m_, c_, endpoint_, flags, *this);
    if (loggingIn())
        opening_.releaseBlockingCalls(m_, socket_);
    if (connected)
        return {};
    if (const Error& followed = Exchange::readsFollowed(); followed.failed())
        return followed;
    if (stopped_.failed())
        return stopped_;
    return Clock::now() >= opening_.deadline() ? timedOut() : refusal();
}

// The library goes on to the host's next address after a failed connect;
// none of them may be logged in to once the login was stopped.
bool Login::connected(NativeSocket socket) {
    if (stopped_.failed())
        return false;
    begin(socket);
    return true;
}

// Each block the library reads, before it takes it in: the login's packets
// are followed, and the greeting is read whole before the library answers
// it. Where the greeting ends the login, the connection ends with it, so the
// library's answer never leaves.
void Login::arrived(std::string_view bytes) {
    begin(mysql_get_socket(m_));
    asked_.feed(bytes);
    if (greeted_)
        return;
    greeting_.append(bytes);
    if (Error read = readGreeting(); read.failed()) {
        stopped_ = std::move(read);
        shutDown(socket_);
    }
}

std::string Login::where() const {
    if (endpoint_.protocol == MYSQL_PROTOCOL_SOCKET)
        return fmt::format("dial unix {}", c_.addr);
    return fmt::format("dial tcp {}", c_.addr);
}

std::string Login::timedOut() const {
    if (loggingIn())
        return fmt::format("login to {}: timed out after {}", c_.addr, limitText(serverAnswerLimit));
    return fmt::format("{}: timed out after {}", where(), limitText(c_.timeout));
}

// The connection is made, when the library waited for it or, made at once,
// when it first waits or reads: the greeting and the login get their own
// limit.
void Login::begin(NativeSocket socket) {
    if (loggingIn())
        return;
    socket_ = socket;
    opening_.moveDeadline(after(serverAnswerLimit), timedOut());
    opening_.boundBlockingCalls(m_, socket);
}

// Once the greeting has come whole, the kit settles what the library must
// not decide alone: a demanded TLS that the server does not offer ends the
// login before anything is sent.
Error Login::readGreeting() {
    TlsOffer offer = tlsOffer(greeting_);
    if (offer == TlsOffer::undecided)
        return {};
    if (offer == TlsOffer::serverError) {
        greeted_ = true;
        return {};
    }
    if (offer == TlsOffer::notOffered && demandsTls(c_)) {
        greeted_ = true;
        return tlsNotOffered;
    }
    std::optional<std::string> method = greetingMethod(greeting_);
    if (!method)
        return {};
    greeted_ = true;
    greeting_ = std::string();
    return settle(offer, *method);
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
        return methodRefusal(asked_.method());
    if (code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR || code == CR_UNKNOWN_HOST) {
        std::optional<int> reason = trailingCode(mysql_error(m_));
        if (reason && code == CR_UNKNOWN_HOST)
            return fmt::format("{}: lookup {}: {}", where(), endpoint_.host, lookupErrorText(*reason, *reason));
        if (reason && *reason > 0)
            return fmt::format("{}: {}", where(), socketErrorText(*reason));
    }
    return sessionError(m_);
}

Clock::time_point connectDeadline(const ConnectConfig& c) {
    return c.timeout.count() > 0 ? after(c.timeout) : Clock::time_point::max();
}

Error logIn(MYSQL* m, const ConnectConfig& c, const Endpoint& endpoint, Exchange& opening,
            unsigned long flags) {
    return Login(m, c, endpoint, opening).run(flags);
}
