#include <algorithm>
#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "mysql/connect_str.h"

namespace {

#ifdef _WIN32
constexpr std::string_view zoneNames[] = {
#include "zone_names.inc"
};

bool isKnownZone(std::string_view name) {
    return std::binary_search(std::begin(zoneNames), std::end(zoneNames), name);
}
#else
bool isKnownZone(std::string_view name) {
    for (const char* dir : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/",
                            "/etc/zoneinfo/"}) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::string(dir) + std::string(name), ignored))
            return true;
    }
    return false;
}
#endif

}  // namespace

// Time-zone names are checked against the zone database only; the kit itself
// reads no date or time values.
Error systemTimeZone(std::string_view name) {
    if (name.empty() || name == "UTC" || name == "Local")
        return std::nullopt;
    if (name.front() == '/' || name.front() == '\\' || name.find("..") != std::string_view::npos)
        return "invalid location name";
    if (isKnownZone(name))
        return std::nullopt;
    return fmt::format("unknown time zone {}", name);
}
