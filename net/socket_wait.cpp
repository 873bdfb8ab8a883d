#include "net/socket_wait.h"

#include <algorithm>
#include <thread>

namespace {

// Where the socket ignores the low-water mark (Winsock), a wait wakes at
// once while the bytes already seen are still there. Only after such a
// wake-up, which brought nothing new, does the next look wait this long, so
// a peer that trickles its bytes costs no busy loop and bytes that have come
// are taken at once.
constexpr std::chrono::milliseconds idleStep{10};

}  // namespace

bool waitForMoreThan(NativeSocket socket, std::size_t known, Clock::time_point until) {
    bool wokeForNothing = false;
    for (;;) {
        Result<std::string> arrived = peekArrived(socket);
        if (!arrived || arrived->size() > known)
            return true;
        if (Clock::now() >= until)
            return false;
        if (wokeForNothing)
            std::this_thread::sleep_for(std::min<Clock::duration>(idleStep, until - Clock::now()));
        setReceiveLowWater(socket, static_cast<int>(known + 1));
        std::optional<SocketReady> ready = waitSocket(socket, SocketReady{.read = true}, until);
        setReceiveLowWater(socket, 1);
        wokeForNothing = ready.has_value();
    }
}
