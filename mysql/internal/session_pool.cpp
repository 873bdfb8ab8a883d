#include "mysql/internal/session_pool.h"

#include <string>

#include "net/socket.h"

SessionPool::SessionPool(ConnectConfig config, std::chrono::seconds ioTimeout)
    : config_(std::move(config)),
      endpoint_(endpointOf(config_)),
      ioTimeout_(ioTimeout) {}

// A pooled session that its peer has closed or reset, or on which the peer has
// sent something unasked (a server ending an idle session says why first), is
// no longer fit for a statement. A half-closed socket still takes the send and
// only the read then finds the end, when the statement may already have been
// lost; a look at the socket finds it first, without a round trip.
bool SessionPool::peerLetGo(MYSQL* session) {
    Result<std::string> arrived = peekArrived(mysql_get_socket(session));
    return !arrived || !arrived->empty();
}

void SessionPool::handBack(Session session) {
    idle_.push_back(std::move(session));
    if (idle_.size() > maxIdleSessions)
        idle_.erase(idle_.begin());
}
