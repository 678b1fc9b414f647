#pragma once

// One routing rule of a configuration profile: traffic that passes this kind
// of test with this value goes to this policy.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"

namespace vindle {

// Declaration order is the order of `allRuleTypes()`.
enum class RuleType {
  domain,
  domainSuffix,
  domainKeyword,
  domainWildcard,
  domainSet,
  ipCIDR,
  ipCIDR6,
  ipASN,
  geoip,
  userAgent,
  urlRegex,
  destPort,
  srcPort,
  srcIP,
  protocol,
  processName,
  processPath,
  processNameRegex,
  processPathRegex,
  domainRegex,
  geosite,
  ipSuffix,
  network,
  inPort,
  inType,
  inUser,
  inName,
  dscp,
  uid,
  script,
  subRule,
  ruleSet,
  logical,
  final,
};

// The rule keyword ("DOMAIN-SUFFIX").
std::string_view rawValue(RuleType type);
// Exact, case-sensitive keyword match; profile readers translate other forms
// ("MATCH", lower case) before calling this.
std::optional<RuleType> ruleTypeFromRawValue(std::string_view text);
const std::array<RuleType, 34>& allRuleTypes();
// The 21 types the rule form offers, in declaration order.
const std::vector<RuleType>& addableRuleTypes();
// False for the types the router has no test for; the rule browser marks
// those rules "UNSUPPORTED".
bool isSupported(RuleType type);

template <>
struct JSONCoder<RuleType> : RawValueCoder<RuleType, rawValue, ruleTypeFromRawValue> {};

// Where matching traffic goes: a built-in action or the name of a policy
// group or outbound.
class RulePolicy {
 public:
  enum class Kind { custom, proxy, direct, reject, rejectNoDrop, rejectDrop, rejectTinyGif };

  RulePolicy() = default;
  static RulePolicy custom(std::string name) { return RulePolicy(Kind::custom, std::move(name)); }

  // Built-in cases; use custom() for names.
  RulePolicy(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)

  Kind kind() const { return kind_; }
  // The group or outbound name of a custom policy; empty otherwise.
  const std::string& customName() const { return name_; }

  // "proxy", "direct", "reject", "rejectNoDrop", "rejectDrop", "rejectTinyGif",
  // or a custom policy's name.
  std::string storedText() const;
  // Any text reads: the accepted spellings of the built-in cases (compared
  // after lower-casing), otherwise a custom policy with the text as written.
  static RulePolicy fromText(std::string_view text);

  friend bool operator==(const RulePolicy& a, const RulePolicy& b);

 private:
  RulePolicy(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_ = Kind::proxy;
  std::string name_;
};

// Stored as its text, except a group or outbound whose name would read back
// as a built-in case ("Proxy", "Direct"): that one is stored as
// {"group": name}, so the exact name survives. Texts read as fromText().
template <>
struct JSONCoder<RulePolicy> {
  static RulePolicy decode(const Json& v, std::string_view path, DateStrategy);
  static Json encode(const RulePolicy& p, DateStrategy);
};

struct RoutingRule {
  RuleType type = RuleType::domain;
  std::optional<std::string> value;  // absent for FINAL
  RulePolicy policy;
  bool noResolve = false;  // kept with the rule; not carried into engine rules

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static RoutingRule fromJSON(const Json& object, DateStrategy dates = DateStrategy::iso8601);
  static RoutingRule decode(const Json& object, std::string_view path, DateStrategy dates);

  friend bool operator==(const RoutingRule& a, const RoutingRule& b);
};

}  // namespace vindle
