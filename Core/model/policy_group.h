#pragma once

// A named choice among outbounds, and the per-network rules that can switch
// its selection.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/json_coding.h"

namespace vindle {

// The network the device is on. It has no JSON form.
struct NetworkCondition {
  enum class Kind { wifi, cellular, wired, none };

  static NetworkCondition wifi(std::optional<std::string> ssid = std::nullopt) {
    return {Kind::wifi, std::move(ssid)};
  }
  static NetworkCondition cellular() { return {Kind::cellular, std::nullopt}; }
  static NetworkCondition wired() { return {Kind::wired, std::nullopt}; }
  static NetworkCondition none() { return {Kind::none, std::nullopt}; }

  Kind kind = Kind::none;
  std::optional<std::string> ssid;  // Wi-Fi only; absent when the name is not available

  friend bool operator==(const NetworkCondition& a, const NetworkCondition& b);
};

// The matching rule of one network-name pattern: both sides lower-cased; a
// pattern ending in "*" matches names that begin with the rest, any other
// pattern matches the equal name. "*" elsewhere is an ordinary character.
bool ssidMatches(std::string_view pattern, std::string_view name);

// The name of a Wi-Fi network from the octets its access point announces
// (as NetworkManager's "Ssid" property hands them over: up to 32 bytes in no
// fixed encoding). UTF-8 names come back as they are; a byte that starts no
// well-formed UTF-8 sequence, and every control character, comes back as
// "\xNN" (C1 controls as "\u00NN"), so the name is one printable line.
enum class SSIDError { hidden, tooLong };  // no name announced; more than 32 octets
inline constexpr std::size_t kMaxSSIDOctets = 32;
std::variant<std::string, SSIDError> wifiNameFromSSID(std::string_view octets);

struct PolicyGroup {
  enum class GroupType { select, urlTest, fallback, loadBalance, relay };

  struct SSIDRule {
    struct Trigger {
      enum class Kind { ssid, cellular, wired, default_ };

      static Trigger ssid(std::string pattern) { return {Kind::ssid, std::move(pattern)}; }
      static Trigger cellular() { return {Kind::cellular, {}}; }
      static Trigger wired() { return {Kind::wired, {}}; }
      static Trigger anyNetwork() { return {Kind::default_, {}}; }

      Kind kind = Kind::default_;
      std::string pattern;  // the Wi-Fi name pattern of an `ssid` trigger

      bool matches(const NetworkCondition& network) const;

      // {"ssid": {"_0": pattern}}, {"cellular": {}}, {"wired": {}}, {"default": {}}
      Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
      static Trigger decode(const Json& object, std::string_view path, DateStrategy dates);

      friend bool operator==(const Trigger& a, const Trigger& b);
    };

    Trigger trigger;
    std::string member;  // tag of the member to select when the trigger matches

    Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
    static SSIDRule decode(const Json& object, std::string_view path, DateStrategy dates);

    friend bool operator==(const SSIDRule& a, const SSIDRule& b);
  };

  std::string tag;
  GroupType type = GroupType::select;
  std::vector<std::string> members;
  std::int64_t selected = 0;  // an index outside `members` counts as 0
  std::optional<std::string> testURL;
  std::optional<std::int64_t> interval;   // seconds
  std::optional<std::int64_t> tolerance;  // milliseconds
  std::optional<std::int64_t> timeout;
  bool lazy = false;
  std::optional<std::string> strategy;
  std::optional<std::string> expectedStatus;
  std::optional<std::int64_t> maxFailedTimes;
  bool disableUDP = false;
  bool hidden = false;
  std::optional<std::string> icon;
  std::vector<SSIDRule> ssidPolicy;  // evaluation order

  // The member chosen by the first rule of `ssidPolicy` that matches the
  // network; nullopt when none does. Does not check that the tag is in
  // `members`.
  std::optional<std::string> memberForNetwork(const NetworkCondition& network) const;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static PolicyGroup fromJSON(const Json& object, DateStrategy dates = DateStrategy::iso8601);
  static PolicyGroup decode(const Json& object, std::string_view path, DateStrategy dates);

  friend bool operator==(const PolicyGroup& a, const PolicyGroup& b);
};

// "select", "urlTest", "fallback", "loadBalance", "relay" (not the hyphenated
// forms of profile files).
std::string_view rawValue(PolicyGroup::GroupType type);
std::optional<PolicyGroup::GroupType> groupTypeFromRawValue(std::string_view text);
const std::array<PolicyGroup::GroupType, 5>& allGroupTypes();

template <>
struct JSONCoder<PolicyGroup::GroupType>
    : RawValueCoder<PolicyGroup::GroupType, rawValue, groupTypeFromRawValue> {};

}  // namespace vindle
