#include "app_models/routing/network_policy_engine.h"

#include "app_models/shell/assign_changed.h"

#include <algorithm>

#include "app_models/servers/groups/group_screens_model.h"

namespace vindle::app {

void NetworkPolicyEngine::updateCondition(const NetworkCondition& condition) {
  if (!assignChanged(condition_, condition)) return;
  applyPolicies();
}

void NetworkPolicyEngine::applyPolicies() {
  if (!groups_.list || !groups_.select) return;
  // The walk goes over the list as it was when it began: a pick reloads the
  // store but does not restart the walk.
  const std::vector<PolicyGroup> groups = groups_.list();
  for (const PolicyGroup& group : groups) {
    if (group.ssidPolicy.empty()) continue;
    std::optional<std::string> wanted = group.memberForNetwork(condition_);
    if (!wanted) continue;
    if (currentMember(group) == wanted) continue;
    // A rule naming a member the group does not have is ignored.
    if (std::find(group.members.begin(), group.members.end(), *wanted) == group.members.end()) continue;
    groups_.select(group.tag, *wanted);
  }
}

NetworkCondition conditionFromLinks(const std::vector<NetworkLink>& links) {
  using K = NetworkLink::Kind;
  auto up = [&](K kind) {
    return std::find_if(links.begin(), links.end(),
                        [kind](const NetworkLink& link) { return link.running && link.kind == kind; });
  };
  if (auto wifi = up(K::wifi); wifi != links.end()) return NetworkCondition::wifi(wifi->ssid);
  if (up(K::cellular) != links.end()) return NetworkCondition::cellular();
  if (up(K::wired) != links.end()) return NetworkCondition::wired();
  return NetworkCondition::none();
}

}  // namespace vindle::app
