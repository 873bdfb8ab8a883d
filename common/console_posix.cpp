/*
 * Moves bytes between the process and the terminal with POSIX calls. Both byte writers share one
 * loop, and because prepareConsole ignores SIGPIPE, a closed pipe reaches that loop as a failed
 * write, which drops the rest.
 */
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "common/console.h"
#include "common/console_platform.h"

namespace {

void writeTo(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A pipe may take only part: 3 of 10 bytes written leaves 7 for another round.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void prepareConsole() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void writeStdoutBytes(std::string_view text) { writeTo(STDOUT_FILENO, text); }

void writeStderrBytes(std::string_view text) { writeTo(STDERR_FILENO, text); }

// A process listing reads the arguments' memory, which argv is.
void hideInSystemCommandLine(std::span<const WordStretch>) {}

std::tm localTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}
