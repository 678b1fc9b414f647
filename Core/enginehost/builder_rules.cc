// The routing rules of an engine run: the profile's rules (rule sets and
// domain sets from the cache) or the routing mode's one rule, regional and
// skip-proxy rules, rules sent to the selected group, and the rules that
// keep intercepted hosts off QUIC.

#include <algorithm>
#include <charconv>
#include <memory>

#include "enginehost/engine_config_builder.h"
#include "enginehost/engine_config_builder_steps.h"
#include "model/text.h"
#include "support/text.h"

namespace vindle::enginehost {
namespace EngineConfigBuilder {
namespace {

std::pair<RouteRule::Action, std::optional<std::string>> actionFor(const RulePolicy& policy) {
  switch (policy.kind()) {
    case RulePolicy::Kind::proxy: return {RouteRule::Action::proxy, std::nullopt};
    case RulePolicy::Kind::direct: return {RouteRule::Action::direct, std::nullopt};
    case RulePolicy::Kind::reject: return {RouteRule::Action::reject, std::nullopt};
    case RulePolicy::Kind::rejectNoDrop: return {RouteRule::Action::rejectNoDrop, std::nullopt};
    case RulePolicy::Kind::rejectDrop: return {RouteRule::Action::rejectDrop, std::nullopt};
    case RulePolicy::Kind::rejectTinyGif: return {RouteRule::Action::rejectTinyGif, std::nullopt};
    case RulePolicy::Kind::custom:
      if (policy.customName().empty()) return {RouteRule::Action::proxy, std::nullopt};
      return {RouteRule::Action::proxy, policy.customName()};
  }
  return {RouteRule::Action::proxy, std::nullopt};
}

// The tag of the profile group that carries the proxy keyword's name: the
// exact upper-case spelling first, else any spelling.
std::optional<std::string> groupNamedLikeProxy(const std::optional<EngineInput>& profile) {
  if (!profile) return std::nullopt;
  const PolicyGroup* found = nullptr;
  for (const auto& g : profile->policyGroups) {
    if (g.tag == "PROXY") return g.tag;
    if (!found && ascii::toLower(g.tag) == "proxy") found = &g;
  }
  if (found) return found->tag;
  return std::nullopt;
}

std::optional<RouteRule::MatchType> matchTypeFor(RuleType type) {
  using M = RouteRule::MatchType;
  switch (type) {
    case RuleType::domain: return M::domain;
    case RuleType::domainSuffix: return M::domainSuffix;
    case RuleType::domainKeyword: return M::domainKeyword;
    case RuleType::domainWildcard: return M::domainWildcard;
    case RuleType::domainSet: return M::domainSet;
    case RuleType::ipCIDR: return M::ipCIDR;
    case RuleType::ipCIDR6: return M::ipCIDR6;
    case RuleType::ipASN: return M::ipASN;
    case RuleType::geoip: return M::geoip;
    case RuleType::userAgent: return M::userAgent;
    case RuleType::urlRegex: return M::urlRegex;
    case RuleType::destPort: return M::destPort;
    case RuleType::srcPort: return M::srcPort;
    case RuleType::srcIP: return M::srcIPCIDR;
    case RuleType::protocol: return M::protocol;
    case RuleType::processName: return M::processName;
    case RuleType::domainRegex: return M::domainRegex;
    case RuleType::ipSuffix: return M::ipSuffix;
    case RuleType::network: return M::network;
    case RuleType::inPort: return M::inPort;
    case RuleType::logical: return M::logical;
    case RuleType::final: return M::final;
    default: return std::nullopt;
  }
}

}  // namespace

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::unique_ptr<icu::RegexPattern> compileRegex(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
      parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

std::optional<RouteRule> mapRule(const RoutingRule& rule) {
  auto [action, tag] = actionFor(rule.policy);
  auto type = matchTypeFor(rule.type);
  if (!type) return std::nullopt;
  if (*type == RouteRule::MatchType::final) return RouteRule{*type, std::nullopt, action, tag};
  if (!rule.value) return std::nullopt;
  std::string value = *rule.value;
  if (*type == RouteRule::MatchType::geoip || *type == RouteRule::MatchType::network)
    value = unicodeLowercased(value);
  return RouteRule{*type, std::move(value), action, tag};
}

std::vector<RouteRule> convertRule(const RoutingRule& rule, const EngineBuildEnvironment& env) {
  auto [action, tag] = actionFor(rule.policy);
  if (rule.type == RuleType::ruleSet) {
    if (!rule.value || rule.value->empty()) return {};
    return env.cachedRouteRules(*rule.value, action, tag).value_or(std::vector<RouteRule>{});
  }
  if (rule.type == RuleType::domainSet && rule.value) {
    auto lower = ascii::toLower(*rule.value);
    if (lower.starts_with("https://") || lower.starts_with("http://"))
      return env.cachedDomainSetRules(*rule.value, action, tag).value_or(std::vector<RouteRule>{});
  }
  if (auto mapped = mapRule(rule)) return {std::move(*mapped)};
  return {};
}

namespace {

// Hex digits and colons only: what an IPv6 address without a zone is
// written with.
bool isHexAndColons(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Four dot-separated runs of one to three digits (no range check).
bool isDottedQuadShape(std::string_view t) {
  int parts = 0;
  for (;;) {
    auto dot = t.find('.');
    std::string_view part = t.substr(0, dot);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) {
          return c >= '0' && c <= '9';
        }))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    t.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

// Plain character checks, not regular expressions: every connect builds
// these rules, and compiling one pattern costs more than all the checks.
RouteRule skipProxyRule(std::string_view e) {
  using M = RouteRule::MatchType;
  RouteRule r{M::domainSuffix, std::string(e), RouteRule::Action::direct, std::nullopt};
  if (contains(e, "/")) {
    r.matchType = contains(e, ":") ? M::ipCIDR6 : M::ipCIDR;
  } else if (contains(e, ":") && isHexAndColons(e)) {
    r.matchType = M::ipCIDR6;
    r.value = std::string(e) + "/128";
  } else if (isDottedQuadShape(e)) {
    r.matchType = M::ipCIDR;
    r.value = std::string(e) + "/32";
  }
  return r;
}

bool isIPAddress(std::string_view t) {
  if (contains(t, ":")) return isHexAndColons(t);
  int parts = 0;
  std::string_view rest = t;
  while (true) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    ++parts;
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    int v = 0;
    std::from_chars(part.data(), part.data() + part.size(), v);
    if (v > 255) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

std::vector<RouteRule> quicBlockRules(const std::vector<std::string>& hostnames) {
  std::vector<RouteRule> out;
  std::set<std::pair<std::string, std::string>> produced;
  for (const auto& entry : hostnames) {
    std::string t(ascii::trim(entry));
    if (t.starts_with("-")) continue;
    std::string keyword;
    std::string value;
    if (auto star = t.find('*'); star != std::string::npos) {
      std::string s(ascii::trim(std::string_view(t).substr(star + 1), ". "));
      if (contains(s, ".")) {
        keyword = "DOMAIN-SUFFIX";
        value = s;
      } else if (!t.empty() && t.back() == '*') {
        std::string stripped;
        for (char c : t)
          if (c != '*') stripped += c;
        auto k = ascii::toLower(ascii::trim(stripped, ". "));
        if (k.size() < 4 || bareSuffixes().count(k) != 0) continue;
        keyword = "DOMAIN-WILDCARD";
        value = t;
      } else {
        continue;
      }
    } else if (isIPAddress(t)) {
      bool v6 = contains(t, ":");
      keyword = v6 ? "IP-CIDR6" : "IP-CIDR";
      value = t + (v6 ? "/128" : "/32");
    } else {
      std::string v(ascii::trim(t, ". "));
      if (!contains(v, ".")) continue;
      keyword = "DOMAIN";
      value = v;
    }
    if (!produced.insert({keyword, value}).second) continue;
    out.push_back(RouteRule{RouteRule::MatchType::logical,
                            "AND,((NETWORK,udp),(DEST-PORT,443),(" + keyword + "," + value + "))",
                            RouteRule::Action::reject, std::nullopt});
  }
  return out;
}

void addBaseRules(EngineConfig& c, const AppConfiguration& configuration, std::string_view routingMode,
                  bool hasServer, const std::optional<EngineInput>& profile, const EngineBuildEnvironment& env) {
  const std::string mode = unicodeLowercased(routingMode);
  if (mode == "proxy" && hasServer) {
    c.rules = {RouteRule{RouteRule::MatchType::final, std::nullopt, RouteRule::Action::proxy, std::nullopt}};
  } else if (mode == "direct") {
    c.rules = {RouteRule{RouteRule::MatchType::final, std::nullopt, RouteRule::Action::direct, std::nullopt}};
  } else {
    for (const auto& rule : configuration.rules)
      for (auto& r : convertRule(rule, env)) c.rules.push_back(std::move(r));
    // A profile group named like the proxy keyword ("PROXY", "Proxy") is what
    // the rules naming the keyword mean: rule sets end with MATCH,PROXY and
    // ask for exactly that group.
    if (auto keywordGroup = groupNamedLikeProxy(profile)) routeProxyRulesTo(c.rules, *keywordGroup);
  }
}

void insertRegionalRules(EngineConfig& c, const StoredSwitches& switches, const EngineBuildEnvironment& env) {
  if (!switches.regionalRulesEnabled) return;
  auto regional = env.regionalRouteRules().value_or(std::vector<RouteRule>{});
  if (regional.empty()) return;
  auto at = std::find_if(c.rules.begin(), c.rules.end(),
                         [](const RouteRule& r) { return r.matchType == RouteRule::MatchType::final; });
  c.rules.insert(at, regional.begin(), regional.end());
  env.log("Engine config: +" + std::to_string(regional.size()) + " regional RULE-SET rule(s)", "INFO");
}

void insertSkipProxyRules(EngineConfig& c, const std::vector<std::string>& skipProxy,
                          const EngineBuildEnvironment& env) {
  std::vector<RouteRule> skip;
  for (const auto& entry : skipProxy) {
    auto t = trimmedUnicode(entry, true);
    if (!t.empty()) skip.push_back(skipProxyRule(t));
  }
  if (skip.empty()) return;
  c.rules.insert(c.rules.begin(), skip.begin(), skip.end());
  env.log("Engine config: +" + std::to_string(skip.size()) + " skip-proxy DIRECT rule(s)", "INFO");
}

void routeProxyRulesTo(std::vector<RouteRule>& rules, const std::string& tag) {
  for (auto& r : rules)
    if (r.action == RouteRule::Action::proxy && !r.outboundTag) r.outboundTag = tag;
}

}  // namespace EngineConfigBuilder

}  // namespace vindle::enginehost
