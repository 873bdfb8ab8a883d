#pragma once

#include <errmsg.h>

// What a call left of the session it used.
enum class Left {
    reusable,
    unsent,  // the server was gone before the call went out: it may run on another
    broken,  // lost, or left mid-exchange: the session is dropped
};

// From the library's error code that a failed call ended with.
inline Left leftBy(unsigned int code) {
    if (code == CR_SERVER_GONE_ERROR)
        return Left::unsent;
    if (code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED)
        return Left::broken;
    return Left::reusable;
}

// A call's outcome, and what it left of its session.
template <typename T>
struct Used {
    T outcome;
    Left session = Left::reusable;
};
