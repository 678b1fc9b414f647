// The alternative engine's rule matcher: for one flow (destination address,
// port, optional domain) the ad-block set first, then the regional rules,
// then the ordinary rules; the first hit decides, proxy otherwise. Each
// decision writes one line to the system log and one to the file log.
//
// Patterns (domainWildcard, domainRegex) are compiled once per rule and run
// under the engine's PCRE2 match and depth limits, so a pattern that would
// backtrack without end counts as no match.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alt_types.h"

namespace vc::alt {

enum class MatchType {
  domain, domainSuffix, domainKeyword, domainWildcard, domainSet, ipCIDR, ipCIDR6, ipASN, geoip, userAgent,
  urlRegex, destPort, srcPort, srcIP, protocol, processName, ruleSet, logical, final, domainRegex, ipSuffix,
  network, srcIPCIDR, inPort
};
const char* match_type_text(MatchType type);

enum class RouteAction { proxy = 0, direct = 1, reject = 2, rejectDrop = 3, rejectNoDrop = 4, rejectTinyGif = 5 };
const char* action_text(RouteAction action);

struct RouteRule {
  MatchType type = MatchType::final;
  std::optional<std::string> value;
  RouteAction action = RouteAction::proxy;
  std::optional<std::string> outbound_tag;
};

// What a decision consults; unset members answer "nothing".
struct MatchServices {
  // The ad-block set's verdict for a domain; unset means no set.
  std::function<bool(const std::string&)> is_blocked;
  // Address texts the DNS cache holds for a domain.
  std::function<std::vector<std::string>(const std::string&)> resolved;
  // GeoIP: country code and ASN organization of an address.
  std::function<std::optional<std::string>(const std::string&)> country_code;
  std::function<std::optional<std::string>(const std::string&)> asn_organization;
};

class RuleMatcher {
 public:
  RuleMatcher(std::vector<RouteRule> rules, MatchServices services, Sinks sinks,
              std::vector<RouteRule> regional_rules = {});
  ~RuleMatcher();
  RuleMatcher(RuleMatcher&&) noexcept;
  RuleMatcher& operator=(RuleMatcher&&) noexcept;

  void set_regional_rules(std::vector<RouteRule> rules);
  void set_ad_block(std::function<bool(const std::string&)> is_blocked);

  RouteAction match(const std::string& ip, std::uint16_t port, const std::optional<std::string>& domain) const;

  // The single steps, for tests.
  static bool port_matches(const std::string& value, std::uint16_t port);
  static bool ipv4_in_cidr(const std::string& address, const std::string& cidr, bool ipv6);
  static std::optional<std::uint32_t> parse_ipv4(const std::string& text);

 private:
  struct Compiled;
  std::vector<Compiled> compile(std::vector<RouteRule> rules) const;
  bool rule_matches(const Compiled& rule, const std::string& ip, std::uint16_t port,
                    const std::optional<std::string>& domain, const std::optional<std::string>& lowered,
                    const std::vector<std::string>& resolved) const;
  void log_line(const std::string& text) const;

  std::vector<Compiled> rules_;
  std::vector<Compiled> regional_;
  MatchServices services_;
  Sinks sinks_;
};

}  // namespace vc::alt
