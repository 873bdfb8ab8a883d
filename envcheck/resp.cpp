#include "envcheck/resp.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <hiredis/hiredis.h>

#include "common/handles.h"
#include "common/text.h"

namespace {

using CommandBytes = std::unique_ptr<char, Releaser<redisFreeCommand>>;
using ReaderHandle = std::unique_ptr<redisReader, Releaser<redisReaderFree>>;
using ReplyObject = std::unique_ptr<redisReply, Releaser<freeReplyObject>>;

Result<std::string> encodeCommand(std::initializer_list<std::string_view> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (std::string_view arg : args) {
        argv.push_back(arg.empty() ? "" : arg.data());
        lengths.push_back(arg.size());
    }
    char* raw = nullptr;
    int length = redisFormatCommandArgv(&raw, static_cast<int>(argv.size()), argv.data(),
                                        lengths.data());
    CommandBytes command(raw);
    if (length < 0)
        return Failure{"out of memory for the command"};
    return std::string(command.get(), static_cast<std::size_t>(length));
}

using Scan = Result<std::optional<std::size_t>>;

Scan malformed(std::string error) {
    return Failure{std::move(error)};
}

std::string typeByteName(char type) {
    unsigned char byte = static_cast<unsigned char>(type);
    if (byte >= 0x20 && byte < 0x7f)
        return fmt::format("'{}'", type);
    return fmt::format("0x{:02x}", byte);
}

// Servers write only digits after an optional minus sign; the client
// library's own reading would turn anything else into a null reply.
std::optional<std::int64_t> strictDecimal(std::string_view text) {
    if (text.empty() || text[0] == '+')
        return std::nullopt;
    ParsedInt number = parseDecimal(text);
    if (number.error != NumberError::none)
        return std::nullopt;
    return number.value;
}

constexpr std::string_view lineEnd = "\r\n";

// The element count or byte length a "$" or "*" line announces: -1 (none)
// or more, and within replyLimit.
Result<std::int64_t> announcedCount(char type, std::string_view text) {
    std::string_view what = type == '$' ? "bulk" : "array";
    std::optional<std::int64_t> count = strictDecimal(text);
    if (!count || *count < -1)
        return Failure{fmt::format("invalid {} length {}", what, quoted(text))};
    // Every element takes at least one byte, so a count beyond the limit
    // cannot fit either.
    if (*count > static_cast<std::int64_t>(replyLimit))
        return Failure{fmt::format("{} length {} over the limit of {} bytes", what, *count, replyLimit)};
    return *count;
}

// Where the bulk data of 'size' bytes that starts at pos ends, its CR LF
// included; nothing while bytes are missing.
Scan bulkEnd(std::string_view buffer, std::size_t pos, std::uint64_t size) {
    std::string_view rest = buffer.substr(pos);
    if (rest.size() > size) {
        std::string_view tail = rest.substr(size, lineEnd.size());
        if (tail != lineEnd.substr(0, tail.size()))
            return malformed("bulk data not followed by CR LF");
    }
    if (rest.size() < size + lineEnd.size())
        return Scan(std::nullopt);
    return Scan(pos + size + lineEnd.size());
}

}  // namespace

Result<std::string> authCommand(std::string_view pass) {
    return encodeCommand({"AUTH", pass});
}

Result<std::string> pingCommand() {
    return encodeCommand({"PING"});
}

Result<std::string> selectCommand(std::int64_t db) {
    return encodeCommand({"SELECT", fmt::format("{}", db)});
}

Scan scanReply(std::string_view buffer) {
    const auto tooLong = [] { return malformed(fmt::format("reply longer than {} bytes", replyLimit)); };
    // Waiting for more is fine only while the reply so far is within the limit.
    const auto incomplete = [&] { return buffer.size() > replyLimit ? tooLong() : Scan(std::nullopt); };
    // Elements still due in each array that has been opened and not filled;
    // kept here rather than on the call stack so deep nesting costs only bytes.
    std::vector<std::int64_t> open;
    std::size_t pos = 0;
    for (;;) {
        if (pos == buffer.size())
            return incomplete();
        char type = buffer[pos];
        if (std::string_view("+-:$*").find(type) == std::string_view::npos)
            return malformed(fmt::format("unknown reply type byte {}", typeByteName(type)));
        std::size_t lf = buffer.find('\n', pos + 1);
        if (lf == std::string_view::npos)
            return incomplete();
        if (buffer[lf - 1] != '\r')
            return malformed("reply line not ended by CR LF");
        std::string_view text = buffer.substr(pos + 1, lf - pos - 2);
        pos = lf + 1;

        if (type == ':' && !strictDecimal(text))
            return malformed(fmt::format("invalid integer {}", quoted(text)));
        if (type == '$' || type == '*') {
            Result<std::int64_t> count = announcedCount(type, text);
            if (!count)
                return malformed(count.error());
            if (type == '$' && *count >= 0) {
                Scan end = bulkEnd(buffer, pos, static_cast<std::uint64_t>(*count));
                if (!end)
                    return end;
                if (!*end)
                    return incomplete();
                pos = **end;
            }
            if (type == '*' && *count > 0) {
                open.push_back(*count);
                continue;
            }
        }
        while (!open.empty() && --open.back() == 0)
            open.pop_back();
        if (open.empty())
            return pos > replyLimit ? tooLong() : Scan(pos);
    }
}

Error readReply(std::string_view reply) {
    ReaderHandle reader(redisReaderCreate());
    if (!reader)
        return "out of memory for the reply reader";
    void* object = nullptr;
    if (redisReaderFeed(reader.get(), reply.data(), reply.size()) != REDIS_OK ||
        redisReaderGetReply(reader.get(), &object) != REDIS_OK)
        return fmt::format("protocol error: {}", reader->errstr);
    ReplyObject parsed(static_cast<redisReply*>(object));
    if (!parsed)
        return "protocol error: incomplete reply";
    if (parsed->type == REDIS_REPLY_ERROR)
        return std::string(parsed->str, parsed->len);
    return {};
}
