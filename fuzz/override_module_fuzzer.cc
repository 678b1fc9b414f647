#include <cstdint>
#include <string_view>

#include "rewrites/override_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vindle::rewrites::parseOverrideModule(text);
  if (auto* module = std::get_if<vindle::rewrites::OverrideModule>(&parsed)) {
    (void)module->scriptsWithoutProvider();
    // Applying twice adds nothing the second time.
    auto once = module->apply({});
    auto twice = module->apply(once);
    if (twice.rules.size() != once.rules.size() || twice.urlRewrites.size() != once.urlRewrites.size())
      __builtin_trap();
  } else if (const auto& e = std::get<vindle::rewrites::OverrideParseError>(parsed);
             e.kind == vindle::rewrites::OverrideParseError::Kind::invalidYAML && e.message.empty()) {
    __builtin_trap();
  }
  return 0;
}
