#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"

// The file reader's platform seam: file_posix.cpp or file_windows.cpp, as the
// build picks. A failure's text is the system's reason alone; the caller
// names the action and the path.

// What stat tells of a file: its mode (S_ISREG and its kin read it on both
// platforms) and its size.
struct FileFacts {
    unsigned mode;
    std::uint64_t size;
};

// What the path names, looked at without opening it.
Result<FileFacts> factsOfPath(const std::string& path);

// An open file, read only, not inherited by child processes, or the reason.
Result<int> openForReading(const std::string& path);

// What the open file is, should the path name something else by now.
Result<FileFacts> factsOfOpen(int fd);

// Up to 'room' bytes into 'into'; 0 at the end of the file. An interrupted
// read is tried again.
Result<std::size_t> readSome(int fd, char* into, std::size_t room);

void closeFile(int fd);
