// Process-wide settings the host hands the engine before start.
#pragma once

#include <string>

namespace vc {
// The GeoIP directory set with vc_set_geoip_dir, else VINDLE_GEOIP_DIR, else empty.
std::string geoip_dir();
// The directory set with vc_set_map_local_dir; its "MapLocal" folder holds map-local files.
std::string map_local_dir();
}  // namespace vc
