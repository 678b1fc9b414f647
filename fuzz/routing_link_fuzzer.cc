// Routing-profile links and documents from untrusted text: a decoded profile
// stays within its budget and name length, and its rules all have values.
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/routing_profile.h"

using vindle::rules::RoutingProfile;
using vindle::rules::RoutingProfileLink;

namespace {
void check(const RoutingProfile& p) {
  std::size_t entries = p.dnsHosts.size() + p.directSites.size() + p.directIP.size() + p.proxySites.size() +
                        p.proxyIP.size() + p.blockSites.size() + p.blockIP.size();
  if (entries > RoutingProfile::kTotalEntries) __builtin_trap();
  if (p.name && p.name->size() > RoutingProfile::kNameLength * 4) __builtin_trap();
  for (const auto& rule : p.routingRules())
    if (!rule.value || rule.value->empty()) __builtin_trap();
  if (p.identity().empty()) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& link : {RoutingProfileLink::parse(text), RoutingProfileLink::scan(text),
                           RoutingProfileLink::parse("vindle://routing/add/" + std::string(text))}) {
    if (!link) continue;
    if ((link->kind == RoutingProfileLink::Kind::disable) == link->profile.has_value()) __builtin_trap();
    if (link->profile) check(*link->profile);
  }
  if (auto profile = RoutingProfile::decode(text)) check(*profile);
  return 0;
}
