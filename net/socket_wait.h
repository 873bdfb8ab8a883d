#pragma once

#include <cstddef>

#include "net/socket.h"

// Waits by 'until' until more than 'known' bytes have arrived on a socket
// that a client library owns, or the socket broke; false once 'until' passed.
bool waitForMoreThan(NativeSocket socket, std::size_t known, Clock::time_point until);
