#include "common/host_settings.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vindlecore/vindlecore.h"

namespace {

constexpr size_t kMaxDirLength = 1023;

struct Directories {
  std::mutex mu;
  std::string geoip;
  std::string map_local;
};

Directories& directories() {
  static Directories d;
  return d;
}

std::string bounded(const char* text) {
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, kMaxDirLength));
}

}  // namespace

namespace vc {

std::string geoip_dir() {
  {
    std::lock_guard lock(directories().mu);
    if (!directories().geoip.empty()) return directories().geoip;
  }
  const char* env = getenv("VINDLE_GEOIP_DIR");
  return env != nullptr ? std::string(env) : std::string();
}

std::string map_local_dir() {
  std::lock_guard lock(directories().mu);
  return directories().map_local;
}

}  // namespace vc

extern "C" {

void vc_set_geoip_dir(const char* directory) {
  std::lock_guard lock(directories().mu);
  directories().geoip = bounded(directory);
}

void vc_set_map_local_dir(const char* directory) {
  std::lock_guard lock(directories().mu);
  directories().map_local = bounded(directory);
}

}  // extern "C"
