#include <fmt/format.h>

#include "mysql/connect_str.h"
#include "mysql/internal/zone_database.h"

// Time-zone names are checked against the zone database only; the kit itself
// reads no date or time values.
Error systemTimeZone(std::string_view name) {
    if (name.empty() || name == "UTC" || name == "Local")
        return {};
    if (name.front() == '/' || name.front() == '\\' || name.find("..") != std::string_view::npos)
        return "invalid location name";
    if (isKnownZone(name))
        return {};
    return fmt::format("unknown time zone {}", name);
}
