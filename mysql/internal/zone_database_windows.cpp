/*
 * Looks zone names up in a table compiled into the program.
 */
#include "mysql/internal/zone_database.h"

#include <algorithm>
#include <iterator>

namespace {

// Must stay sorted by byte value, or the binary search misses names.
constexpr std::string_view zoneNames[] = {
#include "zone_names.inc"
};

}  // namespace

bool isKnownZone(std::string_view name) {
    return std::binary_search(std::begin(zoneNames), std::end(zoneNames), name);
}
