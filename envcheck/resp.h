#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The check's commands in wire form: an array of bulk strings, each of its
// exact byte length, as the client library encodes them.
std::string authCommand(std::string_view pass);
std::string pingCommand();
std::string selectCommand(std::int64_t db);

enum class ScanStatus { incomplete, complete, malformed };

struct ScanResult {
    ScanStatus status = ScanStatus::incomplete;
    std::size_t length = 0;  // bytes of the first reply, when complete
    std::string error;       // why, when malformed
};

// The most a reply may announce or take up, header and nested replies
// included. The check's three replies are a few bytes long; a peer that
// announces or streams more must not make the run grow without end.
inline constexpr std::size_t replyLimit = std::size_t{1} << 20;

// Frames the first reply at the front of the buffer, nested arrays included,
// holding it to the protocol's rules even where the client library would be
// lenient, and to replyLimit. A fault is reported as soon as the bytes show
// it, without waiting for more.
ScanResult scanReply(std::string_view buffer);

enum class ReplyKind { success, serverError, malformed };

struct ReplyOutcome {
    ReplyKind kind = ReplyKind::success;
    std::string text;  // the server's message, or why the reply was refused
};

// Reads one reply that scanReply framed as complete with the client library.
// Only an error reply counts against the command; its content is not examined
// otherwise.
ReplyOutcome readReply(std::string_view reply);
