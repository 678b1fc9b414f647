#pragma once

// Routing profiles: a small JSON document carried in a link that names
// sites and addresses going direct, through the proxy or nowhere, a final
// policy, DNS hosts and DNS servers.
//
//   <scheme>://routing/add/<payload>     store the profile
//   <scheme>://routing/onadd/<payload>   store it and make it the active one
//   <scheme>://routing/off               switch routing profiles off
//
// Schemes: happ, vindle, vindleproxy, vazededazevo (any case; "routing" and
// the action too). The payload is base64 of the JSON, standard or URL-safe,
// padded or not, possibly percent-encoded; a query or fragment after it is
// ignored. JSON keys match in any case (of two keys differing only in case
// the later one wins); one budget of 5000 entries covers the host map (taken
// in sorted host order) and the six lists (in their order). Everything here
// is a pure function; failures give nothing.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/routing_rule.h"

namespace vindle::rules {

struct RoutingProfile {
  static constexpr std::size_t kNameLength = 64;      // characters
  static constexpr std::size_t kTotalEntries = 5000;  // hosts and list entries together

  std::optional<std::string> name;
  bool globalProxy = true;
  std::optional<std::string> remoteDNSIP;
  std::optional<std::string> remoteDNSDomain;
  std::optional<std::string> domesticDNSIP;
  std::optional<std::string> domesticDNSDomain;
  std::optional<std::string> geoipURL;
  std::optional<std::string> geositeURL;
  std::map<std::string, std::string> dnsHosts;
  std::vector<std::string> directSites, directIP, proxySites, proxyIP, blockSites, blockIP;
  std::optional<std::string> domainStrategy;
  bool fakeDNS = false;

  // The document's bytes; nullopt unless they hold a JSON object.
  static std::optional<RoutingProfile> decode(std::string_view json);
  // Block, then direct, then proxy entries, sites before addresses.
  std::vector<RoutingRule> routingRules() const;
  // The trimmed name, or "Imported Routing".
  std::string identity() const;

  friend bool operator==(const RoutingProfile&, const RoutingProfile&) = default;
};

// One site entry ("domain:x", "full:x", "keyword:x", "geosite:x", bare) or
// address entry ("1.2.3.4", "10.0.0.0/8", "geoip:cn") as a rule.
std::optional<RoutingRule> routingSiteRule(const std::string& entry, const RulePolicy& policy);
std::optional<RoutingRule> routingAddressRule(const std::string& entry, const RulePolicy& policy);

struct RoutingProfileLink {
  enum class Kind { add, addAndActivate, disable };
  Kind kind = Kind::disable;
  std::optional<RoutingProfile> profile;  // with add and addAndActivate

  // One link; nullopt for anything else.
  static std::optional<RoutingProfileLink> parse(std::string_view text);
  // The last link among the lines of a text.
  static std::optional<RoutingProfileLink> scan(std::string_view body);
  // What follows "://".
  static std::optional<RoutingProfileLink> parsePath(std::string_view path);
  static std::optional<RoutingProfile> decodePayload(std::string_view payload);

  friend bool operator==(const RoutingProfileLink&, const RoutingProfileLink&) = default;
};

}  // namespace vindle::rules
