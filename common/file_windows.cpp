/*
 * Answers the file reader's calls through the C runtime's descriptor functions, giving errno's
 * text as the reason for a failure.
 */
#include "common/file_platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

Failure systemReason() {
    return Failure{std::strerror(errno)};
}

FileFacts factsOf(const struct _stat64& status) {
    return {static_cast<unsigned>(status.st_mode),
            static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0)};
}

}  // namespace

Result<FileFacts> factsOfPath(const std::string& path) {
    struct _stat64 status {};
    if (_stat64(path.c_str(), &status) != 0)
        return systemReason();
    return factsOf(status);
}

Result<int> openForReading(const std::string& path) {
    // Without _O_BINARY the runtime would turn CR LF into LF and stop at Ctrl-Z, so the content
    // and the counts would differ from the file's.
    int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return systemReason();
    return fd;
}

Result<FileFacts> factsOfOpen(int fd) {
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0)
        return systemReason();
    return factsOf(status);
}

Result<std::size_t> readSome(int fd, char* into, std::size_t room) {
    for (;;) {
        // _read returns an int, so room must not exceed INT_MAX; the reader keeps it to 1 << 30.
        int count = _read(fd, into, static_cast<unsigned>(room));
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return systemReason();
    }
}

void closeFile(int fd) { _close(fd); }
