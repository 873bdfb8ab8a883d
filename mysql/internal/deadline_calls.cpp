#include "mysql/internal/deadline_calls.h"

#include <fmt/format.h>

Clock::time_point after(std::chrono::nanoseconds limit) {
    return Clock::now() + std::chrono::ceil<Clock::duration>(limit);
}

std::string limitText(std::chrono::nanoseconds limit) {
    if (limit % std::chrono::seconds(1) == std::chrono::nanoseconds::zero())
        return fmt::format("{} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return fmt::format("{} ms", std::chrono::ceil<std::chrono::milliseconds>(limit).count());
}

CallLimits ownCallLimits(MYSQL* m) {
    unsigned int read = 0;
    unsigned int write = 0;
    mysql_get_optionv(m, MYSQL_OPT_READ_TIMEOUT, &read);
    mysql_get_optionv(m, MYSQL_OPT_WRITE_TIMEOUT, &write);
    return CallLimits{std::chrono::seconds(read), std::chrono::seconds(write)};
}

std::optional<Resume> awaitLibrary(MYSQL* m, int status, Clock::time_point until) {
    SocketReady wanted{.read = (status & MYSQL_WAIT_READ) != 0,
                       .write = (status & MYSQL_WAIT_WRITE) != 0,
                       .urgent = (status & MYSQL_WAIT_EXCEPT) != 0};
    Clock::time_point limit = until;
    bool libraryLimit = false;
    if (status & MYSQL_WAIT_TIMEOUT) {
        Clock::time_point own = after(std::chrono::milliseconds(mysql_get_timeout_value_ms(m)));
        if (own < until) {
            limit = own;
            libraryLimit = true;
        }
    }
    std::optional<SocketReady> ready = waitSocket(mysql_get_socket(m), wanted, limit);
    if (!ready) {
        if (!libraryLimit)
            return std::nullopt;
        return Resume{MYSQL_WAIT_TIMEOUT, {}};
    }
    int events = (ready->read ? MYSQL_WAIT_READ : 0) | (ready->write ? MYSQL_WAIT_WRITE : 0) |
                 (ready->urgent ? MYSQL_WAIT_EXCEPT : 0);
    return Resume{events != 0 ? events : status & ~MYSQL_WAIT_TIMEOUT, *ready};
}
