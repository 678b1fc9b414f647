#include "model/policy_group.h"

#include <tuple>

#include "model/json_fields.h"
#include "model/text.h"
#include "support/named_value.h"
#include "support/text.h"

namespace vindle {

namespace {

constexpr std::array<std::string_view, 5> kGroupTypeRaw{"select", "urlTest", "fallback", "loadBalance", "relay"};

constexpr std::array<std::pair<PolicyGroup::SSIDRule::Trigger::Kind, std::string_view>, 4> kTriggerKeys{{
    {PolicyGroup::SSIDRule::Trigger::Kind::ssid, "ssid"},
    {PolicyGroup::SSIDRule::Trigger::Kind::cellular, "cellular"},
    {PolicyGroup::SSIDRule::Trigger::Kind::wired, "wired"},
    {PolicyGroup::SSIDRule::Trigger::Kind::default_, "default"},
}};

}  // namespace

VINDLE_ENUM_NAMES_AND_ALL(PolicyGroup::GroupType, kGroupTypeRaw, rawValue, groupTypeFromRawValue, allGroupTypes)

bool operator==(const NetworkCondition& a, const NetworkCondition& b) {
  return a.kind == b.kind && model_equality::same(a.ssid, b.ssid);
}

bool ssidMatches(std::string_view pattern, std::string_view name) {
  std::string p = nfcNormalized(unicodeLowercased(pattern));
  std::string n = nfcNormalized(unicodeLowercased(name));
  if (!p.empty() && p.back() == '*') {
    p.pop_back();
    return n.compare(0, p.size(), p) == 0;
  }
  return p == n;
}

std::variant<std::string, SSIDError> wifiNameFromSSID(std::string_view octets) {
  if (octets.empty()) return SSIDError::hidden;
  if (octets.size() > kMaxSSIDOctets) return SSIDError::tooLong;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (std::size_t at = 0; at < octets.size();) {
    const auto byte = static_cast<unsigned char>(octets[at]);
    const std::size_t length = unicode::utf8SequenceLength(octets, at);
    if (length == 0 || byte < 0x20 || byte == 0x7f) {
      name += "\\x";
      name += kHex[byte >> 4];
      name += kHex[byte & 0xf];
      ++at;
      continue;
    }
    // U+0080..U+009F: the two-byte forms C2 80..C2 9F.
    if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(octets[at + 1]) < 0xa0) {
      const auto code = static_cast<unsigned char>(octets[at + 1]);
      name += "\\u00";
      name += kHex[code >> 4];
      name += kHex[code & 0xf];
    } else {
      name.append(octets.substr(at, length));
    }
    at += length;
  }
  return name;
}

// Trigger --------------------------------------------------------------------

bool PolicyGroup::SSIDRule::Trigger::matches(const NetworkCondition& network) const {
  switch (kind) {
    case Kind::cellular: return network.kind == NetworkCondition::Kind::cellular;
    case Kind::wired: return network.kind == NetworkCondition::Kind::wired;
    case Kind::default_: return true;
    case Kind::ssid:
      return network.kind == NetworkCondition::Kind::wifi && network.ssid && ssidMatches(pattern, *network.ssid);
  }
  return false;
}

Json PolicyGroup::SSIDRule::Trigger::toJSON(DateStrategy) const {
  Json inner = Json::object();
  if (kind == Kind::ssid) inner["_0"] = pattern;
  Json out = Json::object();
  out[std::string(kTriggerKeys[static_cast<size_t>(kind)].second)] = std::move(inner);
  return out;
}

PolicyGroup::SSIDRule::Trigger PolicyGroup::SSIDRule::Trigger::decode(const Json& object, std::string_view path,
                                                                      DateStrategy dates) {
  KeyedReader r(object, path, dates);
  const std::pair<Kind, std::string_view>* found = nullptr;
  int count = 0;
  for (const auto& entry : kTriggerKeys) {
    if (object.contains(entry.second)) {
      found = &entry;
      ++count;
    }
  }
  if (count != 1)
    throw DecodingError(DecodingError::Kind::typeMismatch, std::string(path),
                        "Invalid number of keys found, expected one.");
  const Json& inner = object.at(std::string(found->second));
  std::string innerPath = r.pathOf(found->second);
  Trigger t;
  t.kind = found->first;
  if (t.kind == Kind::ssid) {
    KeyedReader ir(inner, innerPath, dates);
    t.pattern = ir.required<std::string>("_0");
  } else if (!inner.is_object()) {
    throwTypeMismatch(innerPath, "object", inner);
  }
  return t;
}

bool operator==(const PolicyGroup::SSIDRule::Trigger& a, const PolicyGroup::SSIDRule::Trigger& b) {
  if (a.kind != b.kind) return false;
  return a.kind != PolicyGroup::SSIDRule::Trigger::Kind::ssid || canonicallyEqual(a.pattern, b.pattern);
}

// SSIDRule -------------------------------------------------------------------

const auto kSSIDRuleFields =
    std::tuple{json_fields::required("trigger", &PolicyGroup::SSIDRule::trigger),
               json_fields::required("member", &PolicyGroup::SSIDRule::member)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(PolicyGroup::SSIDRule, kSSIDRuleFields)

// PolicyGroup ----------------------------------------------------------------

std::optional<std::string> PolicyGroup::memberForNetwork(const NetworkCondition& network) const {
  for (const auto& rule : ssidPolicy)
    if (rule.trigger.matches(network)) return rule.member;
  return std::nullopt;
}

const auto kPolicyGroupFields =
    std::tuple{json_fields::required("tag", &PolicyGroup::tag),
               json_fields::required("type", &PolicyGroup::type),
               json_fields::defaulted("members", &PolicyGroup::members, {}),
               json_fields::defaulted("selected", &PolicyGroup::selected, 0),
               json_fields::optional("testURL", &PolicyGroup::testURL),
               json_fields::optional("interval", &PolicyGroup::interval),
               json_fields::optional("tolerance", &PolicyGroup::tolerance),
               json_fields::optional("timeout", &PolicyGroup::timeout),
               json_fields::defaulted("lazy", &PolicyGroup::lazy, false),
               json_fields::optional("strategy", &PolicyGroup::strategy),
               json_fields::optional("expectedStatus", &PolicyGroup::expectedStatus),
               json_fields::optional("maxFailedTimes", &PolicyGroup::maxFailedTimes),
               json_fields::defaulted("disableUDP", &PolicyGroup::disableUDP, false),
               json_fields::defaulted("hidden", &PolicyGroup::hidden, false),
               json_fields::optional("icon", &PolicyGroup::icon),
               json_fields::defaulted("ssidPolicy", &PolicyGroup::ssidPolicy, {})};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(PolicyGroup, kPolicyGroupFields)

PolicyGroup PolicyGroup::fromJSON(const Json& object, DateStrategy dates) { return decode(object, {}, dates); }

}  // namespace vindle
