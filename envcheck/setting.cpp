/*
 * Turns a JSON settings text into a Setting. decodeSetting has scanText note where the tokens
 * start, then runs nlohmann's SAX parser over the scanned text with a SettingReader taking the
 * events. The reader pairs events with token offsets and routes each value by its stack of open
 * containers and the last key read. It stores the first type mismatch and any syntax error, and
 * finish, called after the parse, hands back the reason or the filled copy. loadSetting puts the
 * file read in front and ends the run when either step fails.
 */
#include "envcheck/setting.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/console.h"
#include "common/file.h"
#include "common/text.h"
#include "envcheck/json_text.h"

namespace {

// The place a value is meant for: topLevel is the root value of the text, skipped a value that no
// field takes.
enum class Slot { topLevel, skipped, mysqlConnectStr, redisConfig, host, port, db, pass };

struct FieldKey {
    std::string_view key;
    Slot slot;
};

constexpr std::array<FieldKey, 2> settingKeys{{{"mySqlConnectStr", Slot::mysqlConnectStr},
                                               {"redisConfig", Slot::redisConfig}}};
constexpr std::array<FieldKey, 4> redisKeys{{{"Host", Slot::host},
                                             {"Port", Slot::port},
                                             {"Db", Slot::db},
                                             {"Pass", Slot::pass}}};

std::string_view slotPath(Slot slot) {
    switch (slot) {
        case Slot::mysqlConnectStr: return "mySqlConnectStr";
        case Slot::redisConfig: return "redisConfig";
        case Slot::host: return "redisConfig.Host";
        case Slot::port: return "redisConfig.Port";
        case Slot::db: return "redisConfig.Db";
        case Slot::pass: return "redisConfig.Pass";
        default: return "top level";
    }
}

// Field keys are ASCII; besides the ASCII letters only KELVIN SIGN and LONG S
// fold onto one of their letters.
bool foldsTo(std::int32_t codePoint, char letter) {
    char lower = lowerAscii(letter);
    if (codePoint >= 0 && codePoint < 0x80)
        return lowerAscii(static_cast<char>(codePoint)) == lower;
    return (codePoint == 0x212A && lower == 'k') || (codePoint == 0x017F && lower == 's');
}

// Walks the field key letter by letter and takes one decoded character off the key for each. The
// byte lengths may differ: a Kelvin sign is three bytes against one for k.
bool equalFold(std::string_view key, std::string_view fieldKey) {
    for (char letter : fieldKey) {
        if (key.empty())
            return false;
        Utf8Char c = decodeUtf8(key);
        if (!foldsTo(c.codePoint, letter))
            return false;
        key.remove_prefix(c.length);
    }
    // Bytes left over mean a longer key: "Hosts" matches all of Host and still fails here.
    return key.empty();
}

// An exact spelling is looked for in the whole table before folding is tried, so "HOST" misses the
// first loop and selects Host in the second. An unknown key is no error; its value is skipped.
Slot selectField(std::string_view key, std::span<const FieldKey> fields) {
    for (const FieldKey& field : fields)
        if (field.key == key)
            return field.slot;
    for (const FieldKey& field : fields)
        if (equalFold(key, field.key))
            return field.slot;
    return Slot::skipped;
}

// What an open object or array means for the values inside it. Arrays are entered as skipped, as
// are objects that no field takes.
enum class Frame { setting, redisConfig, skipped };

// The handler interface is the one nlohmann's sax_parse expects; returning true keeps the parse
// going. Keys, scalar values and opening brackets each take one entry of tokenStarts_, closing
// brackets none. A handler that took too few or too many would shift the byte positions of later
// messages.
class SettingReader {
public:
    SettingReader(std::string_view file, const std::vector<std::size_t>& tokenStarts, const Setting& setting)
        : file_(file), tokenStarts_(tokenStarts), setting_(setting) {}

    // The syntax error first: a mismatch in a text that is not JSON at all
    // would send the operator to the wrong place.
    Result<Setting> finish() {
        if (syntaxError_.failed())
            return syntaxError_.failure();
        if (mismatch_.failed())
            return mismatch_.failure();
        // Moves the result out, so finish is good for one call.
        return std::move(setting_);
    }

    // A null is accepted for any slot and leaves the field at the value it came in with, but its
    // token must still be taken.
    bool null() {
        nextToken();
        return true;
    }

    bool boolean(bool value) {
        std::size_t at = nextToken();
        Slot slot = valueSlot();
        if (slot != Slot::skipped)
            mismatch(slot, value ? "true" : "false", at);
        return true;
    }

    bool number_integer(std::int64_t value) {
        std::size_t at = nextToken();
        Slot slot = valueSlot();
        if (slot == Slot::port || slot == Slot::db)
            wholeNumber(slot) = value;
        else if (slot != Slot::skipped)
            mismatch(slot, "number", at);
        return true;
    }

    // nlohmann reports integers without a minus sign here. Those that fit go on to number_integer,
    // which takes the token, so none is taken here; 9223372036854775808 is one too large and goes
    // to notWholeNumber.
    bool number_unsigned(std::uint64_t value) {
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return number_integer(static_cast<std::int64_t>(value));
        return notWholeNumber();
    }

    // Integers too large for 64 bits also arrive as floats, besides numbers such as 6379.0.
    bool number_float(double, const std::string&) { return notWholeNumber(); }

    // The parser lends its own buffer, so the text can be moved. When a key is repeated, the later
    // value replaces the earlier one.
    bool string(std::string& value) {
        std::size_t at = nextToken();
        Slot slot = valueSlot();
        if (slot == Slot::mysqlConnectStr)
            setting_.MysqlConnectStr = std::move(value);
        else if (slot == Slot::host)
            setting_.RedisConfig.Host = std::move(value);
        else if (slot == Slot::pass)
            setting_.RedisConfig.Pass = std::move(value);
        else if (slot != Slot::skipped)
            mismatch(slot, "string", at);
        return true;
    }

    // JSON text has no binary values; the SAX interface still requires the handler.
    bool binary(nlohmann::json::binary_t&) { return true; }

    bool start_object(std::size_t) {
        std::size_t at = nextToken();
        Slot slot = valueSlot();
        if (slot == Slot::topLevel) {
            frames_.push_back(Frame::setting);
            return true;
        }
        if (slot == Slot::redisConfig) {
            frames_.push_back(Frame::redisConfig);
            return true;
        }
        if (slot != Slot::skipped)
            mismatch(slot, "object", at);
        // Pushed after a mismatch too, so end_object has a frame to pop and the members inside set
        // nothing: in {"redisConfig":{"Host":{"Port":1}}} the port stays as it was.
        frames_.push_back(Frame::skipped);
        return true;
    }

    bool key(std::string& key) {
        nextToken();
        if (frames_.back() == Frame::setting)
            member_ = selectField(key, settingKeys);
        else if (frames_.back() == Frame::redisConfig)
            member_ = selectField(key, redisKeys);
        return true;
    }

    bool end_object() {
        frames_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        std::size_t at = nextToken();
        Slot slot = valueSlot();
        if (slot != Slot::skipped)
            mismatch(slot, "array", at);
        frames_.push_back(Frame::skipped);
        return true;
    }

    bool end_array() {
        frames_.pop_back();
        return true;
    }

    // Returning false ends the parse. The reason is kept for finish, which is why decodeSetting
    // does not look at what sax_parse returns.
    bool parse_error(std::size_t position, const std::string& lastRead,
                     const nlohmann::json::exception& error) {
        syntaxError_ = syntaxErrorText(file_, position, error.what(), lastRead);
        return false;
    }

private:
    std::size_t nextToken() {
        // Only a text the scan stopped early on runs out, and that text ends
        // in a syntax error whose message wins anyway.
        return nextToken_ < tokenStarts_.size() ? tokenStarts_[nextToken_++] : file_.size();
    }

    // With no container open the value is the root. Inside a skipped frame member_ is left over
    // from further out and must not be used.
    Slot valueSlot() const {
        if (frames_.empty())
            return Slot::topLevel;
        return frames_.back() == Frame::skipped ? Slot::skipped : member_;
    }

    // Call it for port or db alone; any other slot would yield Db.
    std::int64_t& wholeNumber(Slot slot) {
        return slot == Slot::port ? setting_.RedisConfig.Port : setting_.RedisConfig.Db;
    }

    // Takes the token itself, so callers must not.
    bool notWholeNumber() {
        std::size_t at = nextToken();
        Slot slot = valueSlot();
        if (slot == Slot::port || slot == Slot::db) {
            // Said in words: the reason never repeats the file's text.
            std::string_view rest = file_.substr(at);
            // Reads the number again from the file at its token: 6379.5 holds a point and is
            // reported as a fraction, while 9223372036854775808 holds neither point nor exponent,
            // so the range is to blame.
            std::string_view number = rest.substr(0, rest.find_first_not_of("+-.0123456789eE"));
            bool whole = number.find_first_of(".eE") == std::string_view::npos;
            mismatch(slot, whole ? "a whole number out of that range" : "a number with a fraction or an exponent",
                     at);
        } else if (slot != Slot::skipped) {
            mismatch(slot, "number", at);
        }
        return true;
    }

    // The first mismatch is the one reported; reading goes on past it so a
    // syntax error further down still takes its place.
    void mismatch(Slot slot, std::string_view found, std::size_t at) {
        if (mismatch_.failed())
            return;
        std::string_view expected = slot == Slot::port || slot == Slot::db
                                        ? "a whole number in the signed 64-bit range"
                                    : slot == Slot::topLevel || slot == Slot::redisConfig ? "an object"
                                                                                          : "a string";
        // Bytes count from 1, as columns do in a syntax error.
        mismatch_ = fmt::format("{}: expected {}, found {} at byte {}", slotPath(slot), expected, found, at + 1);
    }

    std::string_view file_;
    // Refers to the caller's vector, which must outlive the reader.
    const std::vector<std::size_t>& tokenStarts_;
    std::size_t nextToken_ = 0;
    // Starts as a copy of the caller's setting, so fields the text does not name keep their values
    // and a failed decode leaves the caller's object alone.
    Setting setting_;
    std::vector<Frame> frames_;
    // The slot of the last key in a frame that is read. It is out of date once a nested object
    // closes, but the next key sets it before another value comes.
    Slot member_ = Slot::skipped;
    Error syntaxError_;
    Error mismatch_;
};

}  // namespace

Result<Setting> decodeSetting(std::string_view configData, const Setting& setting) {
    // The reader would pass over a byte-order mark; the file is JSON only
    // without one.
    if (startsWithByteOrderMark(configData))
        return Failure{"parse error at line 1, column 1: syntax error while parsing value - unexpected byte-order mark"};
    ScannedText scanned = scanText(configData);
    SettingReader reader(configData, scanned.tokenStarts, setting);
    nlohmann::json::sax_parse(toValidUtf8(scanned.text), &reader);
    return reader.finish();
}

void loadSetting(Setting& setting) {
    Result<std::string> configData = readWholeFile(std::string(settingPath), maxSettingBytes);
    if (!configData)
        fatal("加载 {} 配置文件失败: {}", settingPath, configData.error());
    Result<Setting> decoded = decodeSetting(*configData, setting);
    if (!decoded)
        fatal("加载 {} 配置文件失败: {}", settingPath, decoded.error());
    // Assigned after both steps have succeeded, so a partly decoded setting never reaches the
    // caller.
    setting = std::move(*decoded);
}
