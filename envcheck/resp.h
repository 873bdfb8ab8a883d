#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "common/result.h"

// The check's commands in wire form: an array of bulk strings, each of its
// exact byte length, as the client library encodes them. The library fails
// only when it cannot get the memory.
Result<std::string> authCommand(std::string_view pass);
Result<std::string> pingCommand();
Result<std::string> selectCommand(std::int64_t db);

// The most a reply may announce or take up, header and nested replies
// included. The check's three replies are a few bytes long; a peer that
// announces or streams more must not make the run grow without end.
inline constexpr std::size_t replyLimit = std::size_t{1} << 20;

// Frames the first reply at the front of the buffer, nested arrays included,
// holding it to the protocol's rules even where the client library would be
// lenient, and to replyLimit: the reply's length in bytes, nothing while more
// bytes are needed, or why the bytes are no reply. A fault is reported as
// soon as the bytes show it, without waiting for more.
Result<std::optional<std::size_t>> scanReply(std::string_view buffer);

// Reads one reply that scanReply framed as complete with the client library.
// Only an error reply counts against the command: the server's message as it
// is, or "protocol error: " and why the library refused the reply. Its
// content is not examined otherwise.
Error readReply(std::string_view reply);
