// The Redis check's reading of replies: framing first, then the client
// library's reading of what was framed, for the three replies in turn.
//
// Input: the Redis password on the first line, the bytes the server sends
// after it. The framing must agree with the client library and with the
// kit's own commands; the texts the check would show must not hold the
// password the AUTH command carried.

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "envcheck/resp.h"
#include "tests/fuzz/canary.h"

namespace {

// The kit's own commands are replies' shape too (arrays of bulk strings):
// they must frame as exactly one complete reply.
void requireFramed(const Result<std::string>& command) {
    if (!command)
        __builtin_trap();
    Result<std::optional<std::size_t>> scan = scanReply(*command);
    if (!scan || *scan != command->size())
        __builtin_trap();
}

std::vector<std::string> readReplies(std::string_view stream) {
    std::vector<std::string> shown;
    for (int reply = 0; reply < 3; ++reply) {
        Result<std::optional<std::size_t>> scan = scanReply(stream);
        if (!scan) {
            shown.push_back(fmt::format("protocol error: {}", scan.error()));
            break;
        }
        if (!*scan)
            break;
        const std::size_t length = **scan;
        if (length == 0 || length > stream.size())
            __builtin_trap();
        // A fault shows as soon as the bytes show it, so the framed reply
        // less its last byte cannot be a fault yet.
        Result<std::optional<std::size_t>> shorter = scanReply(stream.substr(0, length - 1));
        if (!shorter || *shorter)
            __builtin_trap();
        // An error reply is the server's own message; anything else that
        // fails is the library's refusal.
        Error read = readReply(stream.substr(0, length));
        if (read.failed() && stream[0] != '-') {
            // The library may refuse what the framing let through (nesting
            // it cannot hold), but it must never still be waiting for bytes.
            if (read.error() == "protocol error: incomplete reply")
                __builtin_trap();
            shown.push_back(read.error());
            break;
        }
        stream.remove_prefix(length);
    }
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    canary::Split input = canary::splitFirstLine(std::string_view(reinterpret_cast<const char*>(data), size));
    requireFramed(authCommand(input.first));

    canary::requireHidden(input.first, {input.rest}, [&](std::string_view pass) {
        requireFramed(authCommand(pass));
        return readReplies(input.rest);
    });
    if (input.first.size() < canary::shortestStretch)
        readReplies(input.rest);
    return 0;
}
