#include <filesystem>

#include <fmt/format.h>

#include "mysql/connect_str.h"

// Time-zone names are checked against the system's zone database only; the
// kit itself reads no date or time values.
Error systemTimeZone(std::string_view name) {
    if (name.empty() || name == "UTC" || name == "Local")
        return std::nullopt;
    if (name.front() == '/' || name.front() == '\\' || name.find("..") != std::string_view::npos)
        return "invalid location name";
    for (const char* dir : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/",
                            "/etc/zoneinfo/"}) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::string(dir) + std::string(name), ignored))
            return std::nullopt;
    }
    return fmt::format("unknown time zone {}", name);
}
