#pragma once

// Keeps the selected member of every policy group that carries network rules
// in line with the network the computer is on. The engine owns no rules and
// no selections: it reads the groups and selects through the group store,
// which stores the pick and lets a connected tunnel reload.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/policy_group.h"

namespace vindle::app {

class NetworkPolicyEngine {
 public:
  struct Groups {
    std::function<std::vector<PolicyGroup>()> list;  // the active groups, in order
    // An automatic pick (no toast): stored, announced.
    std::function<void(const std::string& group, const std::string& member)> select;
  };

  explicit NetworkPolicyEngine(Groups groups) : groups_(std::move(groups)) {}

  const NetworkCondition& condition() const { return condition_; }
  // A condition equal to the current one changes nothing; another one is
  // kept and the rules applied for it.
  void updateCondition(const NetworkCondition& condition);
  // Applies every group's rules for the current condition (after a change
  // of the active profile or an edit of a group).
  void applyPolicies();

 private:
  Groups groups_;
  NetworkCondition condition_ = NetworkCondition::none();
};

// The network of the computer from its links: a running Wi-Fi link wins over
// a modem, a modem over anything wired. Links that are down, loopback or a
// tunnel (the program's own included) do not count.
struct NetworkLink {
  enum class Kind { wifi, cellular, wired, tunnel, loopback };
  Kind kind = Kind::wired;
  bool running = false;
  std::optional<std::string> ssid;  // Wi-Fi only, when it is known
};
NetworkCondition conditionFromLinks(const std::vector<NetworkLink>& links);

}  // namespace vindle::app
