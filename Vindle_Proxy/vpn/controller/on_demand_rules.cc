#include "vpn/controller/on_demand_rules.h"

#include <algorithm>

#include "model/text.h"

namespace vindle::vpn {

namespace {

bool interfaceMatches(OnDemandRule::Interface interface, const NetworkCondition& network) {
  switch (interface) {
    case OnDemandRule::Interface::any: return true;
    case OnDemandRule::Interface::wifi: return network.kind == NetworkCondition::Kind::wifi;
    case OnDemandRule::Interface::cellular: return network.kind == NetworkCondition::Kind::cellular;
  }
  return false;
}

// "*.corp.example" matches corp.example and every name under it; any other
// entry matches itself; both sides without regard to case.
bool domainMatches(const std::string& rule, const std::string& domain) {
  const std::string r = unicodeLowercased(rule);
  const std::string d = unicodeLowercased(domain);
  if (r.rfind("*.", 0) != 0) return r == d;
  const std::string base = r.substr(2);
  if (d == base) return true;
  return d.size() > base.size() && d.compare(d.size() - base.size(), base.size(), base) == 0 &&
         d[d.size() - base.size() - 1] == '.';
}

}  // namespace

OnDemandAction onDemandAction(const TunnelPreferences& preferences, const NetworkCondition& network,
                              const std::vector<std::string>& searchDomains) {
  if (!preferences.onDemandEnabled || network.kind == NetworkCondition::Kind::none) return OnDemandAction::none;
  for (const OnDemandRule& rule : preferences.onDemandRules) {
    if (!interfaceMatches(rule.interface, network)) continue;
    if (!rule.dnsSearchDomains.empty()) {
      const bool found = std::any_of(searchDomains.begin(), searchDomains.end(), [&](const std::string& domain) {
        return std::any_of(rule.dnsSearchDomains.begin(), rule.dnsSearchDomains.end(),
                           [&](const std::string& entry) { return domainMatches(entry, domain); });
      });
      if (!found) continue;
    }
    return rule.action == OnDemandRule::Action::connect ? OnDemandAction::connect : OnDemandAction::disconnect;
  }
  return OnDemandAction::none;
}

}  // namespace vindle::vpn
