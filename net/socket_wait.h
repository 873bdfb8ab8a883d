#pragma once

#include <string>

#include "common/result.h"
#include <optional>

#include "net/connection.h"

// Waiting on a socket that a client library owns, by one absolute moment, so
// that a whole exchange ends on time however the peer paces its bytes.

struct SocketReady {
    bool read = false;
    bool write = false;
    bool urgent = false;
    bool failed = false;  // an error or hang-up is pending: the owner's next call reports it
};

// What the socket is ready for, or nothing once 'until' has passed. A pending
// error or hang-up counts as ready for every wanted event.
std::optional<SocketReady> waitSocket(int fd, SocketReady wanted, Clock::time_point until);

// The bytes that have arrived, left in place for the socket's owner; a
// failure once the peer has closed or the socket broke.
Result<std::string> peekArrived(int fd);

// Waits by 'until' until more than 'known' bytes have arrived.
bool waitForMoreThan(int fd, std::size_t known, Clock::time_point until);


// Makes each blocking read or write on the socket give up after the slice, so
// that a library blocking on it returns to its wait hook now and then; a zero
// slice lets them block for good again.
void sliceBlockingCalls(int fd, std::chrono::milliseconds slice);

// The system's words for an error number ("Connection refused").
std::string systemErrorText(int error);

// The resolver's words for one of its failure codes.
std::string lookupErrorText(int code);
