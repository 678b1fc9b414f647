// The folders the host hands its engines' services before start.
#pragma once

#include <mutex>
#include <string>

namespace vc {
// Any thread: the host sets them from its own thread while loops read them.
class HostDirectories {
 public:
  // The GeoIP folder the host set, else the default below.
  std::string geoip() const;
  // The folder whose "MapLocal" folder holds map-local files; empty when unset.
  std::string map_local() const;
  // At most 1023 bytes are kept; null or empty clears.
  void set_geoip(const char* directory);
  void set_map_local(const char* directory);

 private:
  mutable std::mutex mu_;
  std::string geoip_;
  std::string map_local_;
};
// The GeoIP folder without one from a host: VINDLE_GEOIP_DIR, else empty.
std::string default_geoip_dir();
}  // namespace vc
