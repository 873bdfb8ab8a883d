#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

struct RedisConfig {
    std::string Host;
    std::int64_t Port = 0;
    std::int64_t Db = 0;
    std::string Pass;
};

struct Setting {
    std::string MysqlConnectStr;
    struct RedisConfig RedisConfig;
};

inline constexpr std::string_view settingPath = "assets/setting.json";
// A settings file holds a few hundred bytes; one far beyond that is not one
// and is refused before it is read whole.
inline constexpr std::size_t maxSettingBytes = 1024 * 1024;

// 'setting' with what the JSON text sets taken from it; on failure the
// reason (what was found where).
Result<Setting> decodeSetting(std::string_view configData, const Setting& setting);

// Reads settingPath whole and decodes it, or ends the run with the load's
// fatal line.
void loadSetting(Setting& setting);
