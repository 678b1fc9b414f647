#pragma once

// A routing rule as a profile's [Rule] section writes it, for profile files
// and for people reading what a module or list would install.

#include <optional>
#include <string>

#include "model/routing_rule.h"

namespace vindle {

// "PROXY", "DIRECT", "REJECT-TINYGIF", ... or a custom policy's name.
std::string policyText(const RulePolicy& policy);
// "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve".
// `proxyGroup`, when given, is written for the proxy keyword: the group
// that carries the keyword's name, in its own spelling.
std::string profileLine(const RoutingRule& rule, const std::optional<std::string>& proxyGroup = std::nullopt);

}  // namespace vindle
