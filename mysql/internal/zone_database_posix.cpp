/*
 * Looks a zone name up as a file below each zoneinfo folder in turn.
 */
#include "mysql/internal/zone_database.h"

#include <filesystem>
#include <string>

bool isKnownZone(std::string_view name) {
    for (const char* dir : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/",
                            "/etc/zoneinfo/"}) {
        std::error_code ignored;
        // A bare region such as "Europe" is a directory there, hence no zone.
        if (std::filesystem::is_regular_file(std::string(dir) + std::string(name), ignored))
            return true;
    }
    return false;
}
