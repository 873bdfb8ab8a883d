#pragma once

#include <string_view>

// The time-zone database's platform seam: zone_database_posix.cpp reads the
// system's zoneinfo folders; Windows has none, so zone_database_windows.cpp
// holds the names the build took from the host's.

// Whether the database knows the zone name ("Europe/Berlin").
bool isKnownZone(std::string_view name);
