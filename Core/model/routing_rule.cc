#include "model/routing_rule.h"

#include <tuple>
#include <vector>

#include "model/json_fields.h"
#include "model/text.h"
#include "support/named_value.h"

namespace vindle {

namespace {

struct RuleTypeRow {
  RuleType type;
  std::string_view keyword;
  bool offered;
  bool supported;
};

constexpr std::array<RuleTypeRow, 34> kRuleTypes{{
    {RuleType::domain, "DOMAIN", true, true},
    {RuleType::domainSuffix, "DOMAIN-SUFFIX", true, true},
    {RuleType::domainKeyword, "DOMAIN-KEYWORD", true, true},
    {RuleType::domainWildcard, "DOMAIN-WILDCARD", true, true},
    {RuleType::domainSet, "DOMAIN-SET", true, true},
    {RuleType::ipCIDR, "IP-CIDR", true, true},
    {RuleType::ipCIDR6, "IP-CIDR6", true, true},
    {RuleType::ipASN, "IP-ASN", true, true},
    {RuleType::geoip, "GEOIP", true, true},
    {RuleType::userAgent, "USER-AGENT", true, true},
    {RuleType::urlRegex, "URL-REGEX", true, true},
    {RuleType::destPort, "DEST-PORT", true, true},
    {RuleType::srcPort, "SRC-PORT", true, true},
    {RuleType::srcIP, "SRC-IP", true, true},
    {RuleType::protocol, "PROTOCOL", false, false},
    {RuleType::processName, "PROCESS-NAME", false, false},
    {RuleType::processPath, "PROCESS-PATH", false, false},
    {RuleType::processNameRegex, "PROCESS-NAME-REGEX", false, false},
    {RuleType::processPathRegex, "PROCESS-PATH-REGEX", false, false},
    {RuleType::domainRegex, "DOMAIN-REGEX", true, true},
    {RuleType::geosite, "GEOSITE", true, true},
    {RuleType::ipSuffix, "IP-SUFFIX", true, true},
    {RuleType::network, "NETWORK", true, true},
    {RuleType::inPort, "IN-PORT", true, true},
    {RuleType::inType, "IN-TYPE", false, false},
    {RuleType::inUser, "IN-USER", false, false},
    {RuleType::inName, "IN-NAME", false, false},
    {RuleType::dscp, "DSCP", false, false},
    {RuleType::uid, "UID", false, false},
    {RuleType::script, "SCRIPT", false, false},
    {RuleType::subRule, "SUB-RULE", false, false},
    {RuleType::ruleSet, "RULE-SET", true, true},
    {RuleType::logical, "LOGICAL", false, true},
    {RuleType::final, "FINAL", true, true},
}};
constexpr auto kAllRuleTypes = columnOf(kRuleTypes, &RuleTypeRow::type);

struct PolicyRow {
  RulePolicy::Kind kind;
  std::string_view stored;
  std::string_view accepted[2];
};

// In reading order.
constexpr std::array<PolicyRow, 6> kPolicies{{
    {RulePolicy::Kind::proxy, "proxy", {"proxy", {}}},
    {RulePolicy::Kind::direct, "direct", {"direct", {}}},
    {RulePolicy::Kind::reject, "reject", {"reject", {}}},
    {RulePolicy::Kind::rejectNoDrop, "rejectNoDrop", {"rejectnodrop", "reject-no-drop"}},
    {RulePolicy::Kind::rejectDrop, "rejectDrop", {"rejectdrop", "reject-drop"}},
    {RulePolicy::Kind::rejectTinyGif, "rejectTinyGif", {"rejecttinygif", "reject-tiny-gif"}},
}};

}  // namespace

std::string_view rawValue(RuleType type) { return kRuleTypes[static_cast<size_t>(type)].keyword; }

std::optional<RuleType> ruleTypeFromRawValue(std::string_view text) {
  return columnWhere(kRuleTypes, &RuleTypeRow::keyword, text, &RuleTypeRow::type);
}

const std::array<RuleType, 34>& allRuleTypes() { return kAllRuleTypes; }

const std::vector<RuleType>& addableRuleTypes() {
  static const std::vector<RuleType> addable = [] {
    std::vector<RuleType> out;
    for (const auto& row : kRuleTypes)
      if (row.offered) out.push_back(row.type);
    return out;
  }();
  return addable;
}

bool isSupported(RuleType type) { return kRuleTypes[static_cast<size_t>(type)].supported; }

std::string RulePolicy::storedText() const {
  if (kind_ == Kind::custom) return name_;
  for (const auto& row : kPolicies)
    if (row.kind == kind_) return std::string(row.stored);
  return name_;
}

RulePolicy RulePolicy::fromText(std::string_view text) {
  std::string lower = unicodeLowercased(text);
  for (const auto& row : kPolicies)
    for (auto accepted : row.accepted)
      if (!accepted.empty() && accepted == lower) return RulePolicy(row.kind);
  return custom(std::string(text));
}

RulePolicy JSONCoder<RulePolicy>::decode(const Json& v, std::string_view path, DateStrategy) {
  if (!v.is_object()) return RulePolicy::fromText(decodeString(v, path));
  auto group = v.find("group");
  if (group == v.end() || group->is_null())
    throw DecodingError(DecodingError::Kind::keyNotFound, codingPathJoin(path, "group"), "no group name");
  return RulePolicy::custom(decodeString(*group, codingPathJoin(path, "group")));
}

Json JSONCoder<RulePolicy>::encode(const RulePolicy& p, DateStrategy) {
  std::string text = p.storedText();
  if (p.kind() == RulePolicy::Kind::custom && RulePolicy::fromText(text).kind() != RulePolicy::Kind::custom)
    return Json{{"group", std::move(text)}};
  return text;
}

bool operator==(const RulePolicy& a, const RulePolicy& b) {
  if (a.kind_ != b.kind_) return false;
  return a.kind_ != RulePolicy::Kind::custom || canonicallyEqual(a.name_, b.name_);
}

const auto kRoutingRuleFields =
    std::tuple{json_fields::required("type", &RoutingRule::type),
               json_fields::optional("value", &RoutingRule::value),
               json_fields::required("policy", &RoutingRule::policy),
               json_fields::required("noResolve", &RoutingRule::noResolve)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(RoutingRule, kRoutingRuleFields)

RoutingRule RoutingRule::fromJSON(const Json& object, DateStrategy dates) { return decode(object, {}, dates); }

}  // namespace vindle
