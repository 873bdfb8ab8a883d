#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace {

#ifdef _WIN32
using FileStatus = struct _stat64;
int statPath(const std::string& path, FileStatus& status) { return _stat64(path.c_str(), &status); }
int statOpen(int fd, FileStatus& status) { return _fstat64(fd, &status); }
int openForReading(const std::string& path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
long readSome(int fd, char* into, std::size_t room) {
    return _read(fd, into, static_cast<unsigned>(room));
}
void closeFile(int fd) { _close(fd); }
#else
using FileStatus = struct stat;
int statPath(const std::string& path, FileStatus& status) { return stat(path.c_str(), &status); }
int statOpen(int fd, FileStatus& status) { return fstat(fd, &status); }
// Without O_NONBLOCK, a named pipe put in the file's place between the look
// at the path and the open would hold the run until some writer came.
int openForReading(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
long readSome(int fd, char* into, std::size_t room) { return read(fd, into, room); }
void closeFile(int fd) { close(fd); }
#endif

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { closeFile(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Kept well under what one call may read on every platform.
constexpr std::size_t maxReadBytes = std::size_t(1) << 30;

std::string_view notRegularReason(unsigned mode) {
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISFIFO(mode))
        return "is a named pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a regular file";
    return "is not a regular file";
}

Failure systemFailure(std::string_view action, const std::string& path) {
    return Failure{fmt::format("{} {}: {}", action, path, std::strerror(errno))};
}

Failure tooLarge(const std::string& path, std::uint64_t size, std::size_t maxBytes) {
    return Failure{fmt::format("read {}: file too large ({} bytes, at most {})", path, size, maxBytes)};
}

Result<std::string> readOpened(const OpenFile& file, const std::string& path,
                               std::uint64_t size, std::size_t maxBytes) {
    std::string content;
    // Read in place at the size the file has now: a large schema file is then
    // held once, not copied again each time the text outgrows its room.
    content.reserve(static_cast<std::size_t>(size) + 1);
    for (;;) {
        std::size_t used = content.size();
        std::size_t room = std::clamp<std::size_t>(content.capacity() - used, 65536, maxReadBytes);
        content.resize(used + room);
        long count = readSome(file.fd(), content.data() + used, room);
        if (count < 0) {
            if (errno == EINTR) {
                content.resize(used);
                continue;
            }
            return systemFailure("read", path);
        }
        content.resize(used + static_cast<std::size_t>(count));
        // A file that grew after its size was taken is still held to the limit.
        if (content.size() > maxBytes)
            return tooLarge(path, content.size(), maxBytes);
        if (static_cast<std::size_t>(count) < room)
            return content;
    }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
    // The path is looked at before it is opened: opening a named pipe waits
    // for a writer, and opening a device may act on it.
    FileStatus status{};
    if (statPath(path, status) != 0)
        return systemFailure("open", path);
    if (!S_ISREG(status.st_mode))
        return Failure{fmt::format("open {}: {}", path, notRegularReason(status.st_mode))};
    int fd = openForReading(path);
    if (fd < 0)
        return systemFailure("open", path);
    OpenFile file(fd);
    // What counts is what was opened, should the path name something else by now.
    if (statOpen(file.fd(), status) != 0)
        return systemFailure("read", path);
    if (!S_ISREG(status.st_mode))
        return Failure{fmt::format("read {}: {}", path, notRegularReason(status.st_mode))};
    auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(status.st_size, 0));
    if (size > maxBytes)
        return tooLarge(path, size, maxBytes);
    try {
        return readOpened(file, path, size, maxBytes);
    } catch (const std::bad_alloc&) {
        return Failure{fmt::format("read {}: file too large to hold in memory ({} bytes)", path, size)};
    } catch (const std::length_error&) {
        return Failure{fmt::format("read {}: file too large to hold in memory ({} bytes)", path, size)};
    }
}
