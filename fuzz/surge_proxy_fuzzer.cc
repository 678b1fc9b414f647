// The Surge [Proxy] reader and the conversion of what it reads; names come out
// unique.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "profiles/config_format_bridge.h"
#include "profiles/foreign_profiles.h"

using namespace vindle::profiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ForeignReadResult read = SurgeConfigParser::parse(text);
  if (!read.config) return 0;
  std::set<std::string> names;
  for (const auto& p : read.config->proxies)
    if (!names.insert(p.name).second || p.server.empty()) __builtin_trap();
  (void)ConfigFormatBridge::convert(*read.config);
  return 0;
}
