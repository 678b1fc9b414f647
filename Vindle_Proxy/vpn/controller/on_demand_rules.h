#pragma once

// What the stored on-demand rules ask of the tunnel on a network: the first
// rule for the network's kind decides. A rule that names DNS search domains
// holds only on a network whose search domains are known and one of them
// matches; offline nothing is asked.

#include <string>
#include <vector>

#include "model/policy_group.h"
#include "vpn/helper/tunnel_manager.h"

namespace vindle::vpn {

enum class OnDemandAction { none, connect, disconnect };

OnDemandAction onDemandAction(const TunnelPreferences& preferences, const NetworkCondition& network,
                              const std::vector<std::string>& searchDomains = {});

}  // namespace vindle::vpn
