#include "common/file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "common/file_platform.h"

namespace {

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

Failure failed(std::string_view action, const std::string& path, std::string_view reason) {
    return Failure{fmt::format("{} {}: {}", action, path, reason)};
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
        Result<std::size_t> count = readSome(file.fd(), content.data() + used, room);
        if (!count)
            return failed("read", path, count.error());
        content.resize(used + *count);
        // A file that grew after its size was taken is still held to the limit.
        if (content.size() > maxBytes)
            return tooLarge(path, content.size(), maxBytes);
        if (*count < room)
            return content;
    }
}

// The path is looked at before it is opened: opening a named pipe waits for a
// writer, and opening a device may act on it.
Result<int> openRegular(const std::string& path) {
    Result<FileFacts> facts = factsOfPath(path);
    if (!facts)
        return failed("open", path, facts.error());
    if (!S_ISREG(facts->mode))
        return failed("open", path, notRegularReason(facts->mode));
    Result<int> fd = openForReading(path);
    if (!fd)
        return failed("open", path, fd.error());
    return *fd;
}

}  // namespace

Error checkReadableFile(const std::string& path) {
    Result<int> fd = openRegular(path);
    if (!fd)
        return fd.error();
    closeFile(*fd);
    return {};
}

Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
    Result<int> fd = openRegular(path);
    if (!fd)
        return Failure{fd.error()};
    OpenFile file(*fd);
    // What counts is what was opened, should the path name something else by now.
    Result<FileFacts> facts = factsOfOpen(file.fd());
    if (!facts)
        return failed("read", path, facts.error());
    if (!S_ISREG(facts->mode))
        return failed("read", path, notRegularReason(facts->mode));
    if (facts->size > maxBytes)
        return tooLarge(path, facts->size, maxBytes);
    try {
        return readOpened(file, path, facts->size, maxBytes);
    } catch (const std::bad_alloc&) {
        return failed("read", path, fmt::format("file too large to hold in memory ({} bytes)", facts->size));
    } catch (const std::length_error&) {
        return failed("read", path, fmt::format("file too large to hold in memory ({} bytes)", facts->size));
    }
}
