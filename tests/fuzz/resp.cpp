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
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "envcheck/resp.h"
#include "tests/fuzz/canary.h"

namespace {

// The kit's own commands are replies' shape too (arrays of bulk strings):
// they must frame as exactly one complete reply.
void requireFramed(const std::string& command) {
    ScanResult scan = scanReply(command);
    if (scan.status != ScanStatus::complete || scan.length != command.size())
        __builtin_trap();
}

std::vector<std::string> readReplies(std::string_view stream) {
    std::vector<std::string> shown;
    for (int reply = 0; reply < 3; ++reply) {
        ScanResult scan = scanReply(stream);
        if (scan.status == ScanStatus::malformed) {
            shown.push_back(fmt::format("protocol error: {}", scan.error));
            break;
        }
        if (scan.status == ScanStatus::incomplete)
            break;
        if (scan.length == 0 || scan.length > stream.size())
            __builtin_trap();
        // A fault shows as soon as the bytes show it, so the framed reply
        // less its last byte cannot be a fault yet.
        if (scanReply(stream.substr(0, scan.length - 1)).status != ScanStatus::incomplete)
            __builtin_trap();
        ReplyOutcome outcome = readReply(stream.substr(0, scan.length));
        if (outcome.kind == ReplyKind::malformed) {
            // The library may refuse what the framing let through (nesting
            // it cannot hold), but it must never still be waiting for bytes.
            if (outcome.text == "incomplete reply")
                __builtin_trap();
            shown.push_back(fmt::format("protocol error: {}", outcome.text));
            break;
        }
        stream.remove_prefix(scan.length);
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
