// Ad-block lists in every form the manager reads: the names found are
// lower-case and non-empty, and each one is blocked by the set built from them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/adblock_list.h"
#include "dns/dns_text.h"
#include "dns/domain_trie.h"

using namespace vindle::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parseAdBlockList(text, 4096);
  for (const auto& name : parsed.names) {
    if (name.empty()) __builtin_trap();
    for (char c : name)
      if (c >= 'A' && c <= 'Z') __builtin_trap();
  }
  auto set = AdBlockRuleSet::make(parsed.names, {}, "fuzz", std::nullopt);
  for (const auto& name : parsed.names) {
    // The set holds each name as trimmed; one with a label left is blocked.
    std::string held = vindle::dns::text::trimmed(name);
    if (held.find_first_not_of('.') != std::string::npos && !set.trie->matches(held)) __builtin_trap();
  }
  (void)set.isBlocked(text);
  return 0;
}
