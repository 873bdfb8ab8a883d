#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "common/result.h"

// The whole of a regular file. Anything else at the path (a directory, a
// named pipe, a device) is refused without reading from it, and so is a file
// of more than maxBytes, before it is read whole. A failure names the path
// and the reason ("open x.sql: No such file or directory", "open x.sql: is a
// directory").
Result<std::string> readWholeFile(const std::string& path,
                                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// What readWholeFile finds before it reads: nothing when the path names a
// regular file that opens for reading, else its failure in the same words.
Error checkReadableFile(const std::string& path);
