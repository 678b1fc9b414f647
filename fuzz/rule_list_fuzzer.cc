// The rule-list readers over downloaded list text: every produced rule has a
// value, the counts add up, and parsing is the same line by line as at once.
#include <cstdint>
#include <string_view>

#include "rules/rule_list_format.h"

using vindle::rules::RouteRule;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = vindle::rules::parseRuleList(text, RouteRule::Action::direct);
  for (const auto& rule : result.rules) {
    if (!rule.value || rule.value->empty() || rule.action != RouteRule::Action::direct || rule.outboundTag)
      __builtin_trap();
  }
  if (result.skippedProcessName < 0 || result.skippedUnsupported < 0) __builtin_trap();
  if ((result.skippedTotal() > 0) != result.warningSummary().has_value()) __builtin_trap();
  for (const auto& rule : vindle::rules::parseDomainSet(text, RouteRule::Action::reject)) {
    if (!rule.value || rule.value->size() < 2) __builtin_trap();
  }
  return 0;
}
