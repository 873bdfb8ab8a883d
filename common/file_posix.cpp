#include "common/file_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

Failure systemReason() {
    return Failure{std::strerror(errno)};
}

FileFacts factsOf(const struct stat& status) {
    return {static_cast<unsigned>(status.st_mode),
            static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0)};
}

}  // namespace

Result<FileFacts> factsOfPath(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return systemReason();
    return factsOf(status);
}

// Without O_NONBLOCK, a named pipe put in the file's place between the look
// at the path and the open would hold the run until some writer came.
Result<int> openForReading(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return systemReason();
    return fd;
}

Result<FileFacts> factsOfOpen(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return systemReason();
    return factsOf(status);
}

Result<std::size_t> readSome(int fd, char* into, std::size_t room) {
    for (;;) {
        ssize_t count = read(fd, into, room);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return systemReason();
    }
}

void closeFile(int fd) { close(fd); }
