#include "common/host_settings.h"

#include <cstdlib>
#include <cstring>

namespace vc {
namespace {

constexpr size_t kMaxDirLength = 1023;

std::string bounded(const char* text) {
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, kMaxDirLength));
}

}  // namespace

std::string default_geoip_dir() {
  const char* env = getenv("VINDLE_GEOIP_DIR");
  return env != nullptr ? std::string(env) : std::string();
}

std::string HostDirectories::geoip() const {
  {
    std::lock_guard lock(mu_);
    if (!geoip_.empty()) return geoip_;
  }
  return default_geoip_dir();
}

std::string HostDirectories::map_local() const {
  std::lock_guard lock(mu_);
  return map_local_;
}

void HostDirectories::set_geoip(const char* directory) {
  std::string text = bounded(directory);
  std::lock_guard lock(mu_);
  geoip_ = std::move(text);
}

void HostDirectories::set_map_local(const char* directory) {
  std::string text = bounded(directory);
  std::lock_guard lock(mu_);
  map_local_ = std::move(text);
}

}  // namespace vc
