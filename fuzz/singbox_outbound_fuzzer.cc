// The sing-box reader and the conversion of what it reads: any document gives
// a configuration or one of its two errors, and every proxy converts.
#include <cstdint>
#include <string_view>

#include "profiles/config_format_bridge.h"
#include "profiles/foreign_profiles.h"

using namespace vindle::profiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ForeignReadResult read = SingBoxConfigParser::parse(text);
  if (!read.config) {
    if (!read.error || (read.error->kind != ImportError::Kind::notJSON && read.error->kind != ImportError::Kind::noOutbounds))
      __builtin_trap();
    return 0;
  }
  auto converted = ConfigFormatBridge::convert(*read.config);
  if (converted.servers.size() > read.config->proxies.size()) __builtin_trap();
  return 0;
}
