#include "model/rule_line.h"

namespace vindle {

std::string policyText(const RulePolicy& policy) {
  switch (policy.kind()) {
    case RulePolicy::Kind::proxy: return "PROXY";
    case RulePolicy::Kind::direct: return "DIRECT";
    case RulePolicy::Kind::reject: return "REJECT";
    case RulePolicy::Kind::rejectNoDrop: return "REJECT-NO-DROP";
    case RulePolicy::Kind::rejectDrop: return "REJECT-DROP";
    case RulePolicy::Kind::rejectTinyGif: return "REJECT-TINYGIF";
    case RulePolicy::Kind::custom: return policy.customName();
  }
  return policy.customName();
}

std::string profileLine(const RoutingRule& rule, const std::optional<std::string>& proxyGroup) {
  std::string line;
  if (rule.type == RuleType::logical) {
    if (rule.value) line = *rule.value + ",";
  } else {
    line = std::string(rawValue(rule.type)) + ",";
    // A final rule has no value on reading: writing one would make the
    // reader take it for the policy.
    if (rule.value && rule.type != RuleType::final) line += *rule.value + ",";
  }
  line += rule.policy.kind() == RulePolicy::Kind::proxy && proxyGroup ? *proxyGroup : policyText(rule.policy);
  // The logical reader takes the text after the last top-level comma as the
  // policy, so "no-resolve" is not written there.
  if (rule.noResolve && rule.type != RuleType::logical) line += ",no-resolve";
  return line;
}

}  // namespace vindle
