#pragma once

#include <string>
#include <vector>

#include "clash/clash_config.h"
#include "model/policy_group.h"
#include "model/proxy_server.h"

namespace vindle {

// Turns the proxy groups of a Clash profile into policy groups: decides which
// names each group really holds (servers, provider proxies, other groups,
// built-in outbounds), applies its filters, drops duplicates, falls back to
// DIRECT when nothing is left and breaks reference cycles. Every problem is a
// diagnostic; nothing fails.
struct GroupResolver {
  struct Resolution {
    std::vector<PolicyGroup> groups;  // in the profile's order
    std::vector<ConfigDiagnostic> diagnostics;
  };

  // One prospective member: a proxy by its profile type, "group" for a group
  // or built-in outbound, "direct" for the fallback.
  struct Candidate {
    std::string name;
    std::string type;
  };

  enum class Colour { white, grey, black };

  // `servers` are the records the caller holds for this profile: those made
  // from its proxies, and the provider servers once loaded.
  static Resolution resolve(const ClashConfig& config, const std::vector<ProxyServer>& servers);
};

}  // namespace vindle
