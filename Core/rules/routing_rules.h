#pragma once

// Building and comparing the configuration's routing rules the way every
// part of this library does: equal means the same type, value (exactly),
// policy (a custom one by its name) and no-resolve flag.

#include <optional>
#include <string>
#include <utility>

#include "model/routing_rule.h"

namespace vindle::rules {

inline RoutingRule makeRoutingRule(RuleType type, std::optional<std::string> value, RulePolicy policy,
                                   bool noResolve = false) {
  RoutingRule rule;
  rule.type = type;
  rule.value = std::move(value);
  rule.policy = std::move(policy);
  rule.noResolve = noResolve;
  return rule;
}

inline bool sameRoutingRule(const RoutingRule& a, const RoutingRule& b) {
  return a.type == b.type && a.value == b.value && a.policy == b.policy && a.noResolve == b.noResolve;
}

}  // namespace vindle::rules
