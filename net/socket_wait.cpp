#include "net/socket_wait.h"

#include <algorithm>
#include <thread>

namespace {

// A peer that trickles its bytes must not turn the wait for more of them
// into a busy loop where the socket ignores a low-water mark.
constexpr std::chrono::milliseconds idleStep{10};

}  // namespace

bool waitForMoreThan(NativeSocket socket, std::size_t known, Clock::time_point until) {
    for (;;) {
        Result<std::string> arrived = peekArrived(socket);
        if (!arrived || arrived->size() > known)
            return true;
        if (Clock::now() >= until)
            return false;
        setReceiveLowWater(socket, static_cast<int>(known + 1));
        std::optional<SocketReady> ready = waitSocket(socket, SocketReady{.read = true}, until);
        setReceiveLowWater(socket, 1);
        if (ready)
            std::this_thread::sleep_for(std::min<Clock::duration>(idleStep, until - Clock::now()));
    }
}
