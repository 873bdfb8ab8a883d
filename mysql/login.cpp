#include "mysql/login.h"

#include <errmsg.h>
#include <fmt/format.h>

#include "mysql/db_handle.h"
#include "mysql/handshake.h"
#include "mysql/library_text.h"
#include "mysql/session_io.h"
#include "net/socket_wait.h"

namespace {

bool demandsTls(const ConnectConfig& c) {
    return c.tls != TlsMode::off && c.tls != TlsMode::preferred && !c.allowFallbackToPlaintext;
}

// The name the library's own refusal of a login method gives, when it is a
// plain name. After a switch of methods the library names bytes of the login
// response followed by the first method's name, which is never a plain name.
std::optional<std::string> plainMethodName(std::string_view message) {
    std::size_t open = message.find('\'');
    std::size_t close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    if (close == std::string_view::npos || close == open + 1)
        return std::nullopt;
    std::string_view name = message.substr(open + 1, close - open - 1);
    for (char ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return std::nullopt;
    return std::string(name);
}

}  // namespace

Error Login::run(unsigned long flags) {
    until_ = c_.timeout.count() > 0 ? after(c_.timeout) : Clock::time_point::max();
    LibraryWaitsBound bound(until_);
    // Without a connect time-out the library's own lookup is as good.
    if (endpoint_.protocol == MYSQL_PROTOCOL_TCP && c_.timeout.count() > 0) {
        Deadline lookupBy(std::chrono::ceil<std::chrono::seconds>(c_.timeout));
        lookupBy.at = until_;
        if (Error error = lookupHost(endpoint_.host, lookupBy))
            return fmt::format("{}: {}", where(), *error);
    }
    const char* database = c_.dbName.empty() ? nullptr : c_.dbName.c_str();
    if (makesBlockingCalls(c_))
        return runBlocking(flags, database);
    MYSQL* connected = nullptr;
    int status = mysql_real_connect_start(&connected, m_, endpoint_.host.c_str(), c_.user.c_str(),
                                          c_.password.c_str(), database, endpoint_.port,
                                          endpoint_.socketPath, flags);
    while (status != 0) {
        // A first wait that is not for the connect to finish means the
        // connection was made at once.
        if (!loggingIn_ && (status & MYSQL_WAIT_WRITE) == 0)
            if (Error error = beginLogin(mysql_get_socket(m_)))
                return error;
        std::optional<Resume> resume = awaitLibrary(m_, status, until_);
        if (!resume)
            return timedOut();
        if (!loggingIn_ && resume->status != MYSQL_WAIT_TIMEOUT && !resume->ready.failed) {
            if (Error error = beginLogin(mysql_get_socket(m_)))
                return error;
        } else if (loggingIn_ && resume->ready.read && c_.tls == TlsMode::off) {
            // Under TLS the server's packets cannot be read off the socket.
            noteMethod();
        }
        status = mysql_real_connect_cont(&connected, m_, resume->status);
    }
    if (connected == nullptr)
        return Clock::now() >= until_ ? timedOut() : refusal();
    releaseBlockingCalls(mysql_get_socket(m_), ownCallLimits(m_));
    return std::nullopt;
}

// The same steps through the library's blocking connect. Winsock never
// connects a non-blocking socket at once, so the library always waits for the
// connection in the kit's hook, and the login's limit and a demanded TLS are
// settled there (ConnectWatch); from then on each blocking call fails once
// the limit has passed (boundBlockingCalls).
Error Login::runBlocking(unsigned long flags, const char* database) {
    Error stopped;
    NativeSocket socket = noSocket;
    ConnectWatch watch([&](NativeSocket connected) {
        // The library goes on to the host's next address after a failure;
        // none of them may be logged in to instead. Once the login has
        // begun, a later wait to write is only that.
        if (stopped)
            return false;
        if (socket != noSocket)
            return true;
        socket = connected;
        stopped = beginLogin(connected);
        return !stopped;
    });
    MYSQL* connected = mysql_real_connect(m_, endpoint_.host.c_str(), c_.user.c_str(),
                                          c_.password.c_str(), database, endpoint_.port,
                                          endpoint_.socketPath, flags);
    if (socket != noSocket)
        releaseBlockingCalls(socket, ownCallLimits(m_));
    if (connected != nullptr)
        return std::nullopt;
    if (stopped)
        return stopped;
    return Clock::now() >= until_ ? timedOut() : refusal();
}

std::string Login::where() const {
    if (endpoint_.protocol == MYSQL_PROTOCOL_SOCKET)
        return fmt::format("dial unix {}", c_.addr);
    return fmt::format("dial tcp {}", c_.addr);
}

std::string Login::timedOut() const {
    if (loggingIn_)
        return fmt::format("login to {}: timed out after {}", c_.addr, limitText(phaseLimit));
    return fmt::format("{}: timed out after {}", where(), limitText(c_.timeout));
}

// The connection is made: the greeting and the login get their own limit,
// and a demanded TLS is settled before the library may answer in clear.
// The library itself goes on in clear when it does not also verify the
// certificate.
Error Login::beginLogin(NativeSocket socket) {
    loggingIn_ = true;
    until_ = after(phaseLimit);
    LibraryWaitsBound::extendTo(until_);
    if (c_.tls != TlsMode::off)
        boundBlockingCalls(socket, until_);
    if (!demandsTls(c_))
        return std::nullopt;
    for (;;) {
        Result<std::string> arrived = peekArrived(socket);
        if (!arrived)
            return std::nullopt;  // the library reports the broken connection
        switch (tlsOffer(*arrived)) {
            case TlsOffer::offered:
            case TlsOffer::serverError:
                return std::nullopt;
            case TlsOffer::notOffered:
                return "TLS requested but server does not support TLS";
            case TlsOffer::undecided:
                break;
        }
        if (!waitForMoreThan(socket, arrived->size(), until_))
            return timedOut();
    }
}

// The login method a server's switch request names, from the packet the
// library is about to read. A request that arrives before the library
// waits for it goes unseen, and the refusal then names no method.
void Login::noteMethod() {
    Result<std::string> arrived = peekArrived(mysql_get_socket(m_));
    if (!arrived)
        return;
    if (std::optional<std::string> method = switchRequestMethod(*arrived))
        method_ = std::move(method);
}

std::string Login::refusal() const {
    unsigned int code = mysql_errno(m_);
    if (code == CR_SSL_CONNECTION_ERROR && !(m_->server_capabilities & CLIENT_SSL))
        return "TLS requested but server does not support TLS";
    if (code == CR_PLUGIN_NOT_ALLOWED || code == CR_AUTH_PLUGIN_CANNOT_LOAD)
        return methodRefusal(method_ ? method_ : plainMethodName(mysql_error(m_)));
    if (code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR || code == CR_UNKNOWN_HOST) {
        std::optional<int> reason = trailingCode(mysql_error(m_));
        if (reason && code == CR_UNKNOWN_HOST)
            return fmt::format("{}: lookup {}: {}", where(), endpoint_.host, lookupErrorText(*reason, *reason));
        if (reason && *reason > 0)
            return fmt::format("{}: {}", where(), socketErrorText(*reason));
    }
    return sessionError(m_);
}
