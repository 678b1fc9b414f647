#include "rule_matcher.h"

#include <algorithm>

#include "route/regex.h"
#include "support/text.h"

namespace vc::alt {

namespace {

struct RegexFree {
  void operator()(vc_regex_t* re) const noexcept { vc_regex_free(re); }
};

// A decimal number within max, digits only.
std::optional<std::uint32_t> decimal(std::string_view s, std::uint32_t max) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The wildcard as an anchored pattern: "*" any run, "?" one character, every
// other character itself.
std::string wildcard_pattern(const std::string& value) {
  std::string out = "^";
  for (char c : vindle::ascii::toLower(value)) {
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      out += '.';
    } else {
      if (std::string_view("\\^$.|?*+()[]{}-/").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out + "$";
}

}  // namespace

struct RuleMatcher::Compiled {
  RouteRule rule;
  std::unique_ptr<vc_regex_t, RegexFree> pattern;  // wildcard and regex rules; null when it does not compile
};

const char* match_type_text(MatchType type) {
  static const char* const kNames[] = {"domain", "domainSuffix", "domainKeyword", "domainWildcard", "domainSet",
                                       "ipCIDR", "ipCIDR6", "ipASN", "geoip", "userAgent", "urlRegex", "destPort",
                                       "srcPort", "srcIP", "protocol", "processName", "ruleSet", "logical", "final",
                                       "domainRegex", "ipSuffix", "network", "srcIPCIDR", "inPort"};
  return kNames[static_cast<int>(type)];
}

const char* action_text(RouteAction action) {
  static const char* const kNames[] = {"proxy", "direct", "reject", "rejectDrop", "rejectNoDrop", "rejectTinyGif"};
  return kNames[static_cast<int>(action)];
}

RuleMatcher::RuleMatcher(std::vector<RouteRule> rules, MatchServices services, Sinks sinks,
                         std::vector<RouteRule> regional_rules)
    : services_(std::move(services)), sinks_(std::move(sinks)) {
  rules_ = compile(std::move(rules));
  regional_ = compile(std::move(regional_rules));
}

RuleMatcher::~RuleMatcher() = default;
RuleMatcher::RuleMatcher(RuleMatcher&&) noexcept = default;
RuleMatcher& RuleMatcher::operator=(RuleMatcher&&) noexcept = default;

void RuleMatcher::set_regional_rules(std::vector<RouteRule> rules) { regional_ = compile(std::move(rules)); }

void RuleMatcher::set_ad_block(std::function<bool(const std::string&)> is_blocked) {
  services_.is_blocked = std::move(is_blocked);
}

std::vector<RuleMatcher::Compiled> RuleMatcher::compile(std::vector<RouteRule> rules) const {
  std::vector<Compiled> out;
  out.reserve(rules.size());
  for (auto& rule : rules) {
    Compiled c{std::move(rule), nullptr};
    if (c.rule.value && (c.rule.type == MatchType::domainWildcard || c.rule.type == MatchType::domainRegex)) {
      bool wildcard = c.rule.type == MatchType::domainWildcard;
      std::string pattern = wildcard ? wildcard_pattern(*c.rule.value) : *c.rule.value;
      c.pattern.reset(vc_regex_compile(pattern.c_str(), wildcard ? 0 : 1, nullptr, 0));
    }
    out.push_back(std::move(c));
  }
  return out;
}

void RuleMatcher::log_line(const std::string& text) const {
  if (sinks_.log) sinks_.log(LogLevel::info, "RuleMatcher", text);
  if (sinks_.file_log) sinks_.file_log("INFO", text);
}

RouteAction RuleMatcher::match(const std::string& ip, std::uint16_t port,
                               const std::optional<std::string>& domain) const {
  if (domain && services_.is_blocked && services_.is_blocked(*domain)) {
    log_line("Ad-block: rejected " + *domain);
    return RouteAction::reject;
  }
  std::vector<std::string> resolved;
  if (domain && services_.resolved) resolved = services_.resolved(*domain);
  std::optional<std::string> lowered;
  if (domain) lowered = vindle::ascii::toLower(*domain);
  std::string where = (domain ? *domain : ip) + ":" + std::to_string(port);
  for (const auto* list : {&regional_, &rules_}) {
    for (const auto& c : *list) {
      if (!rule_matches(c, ip, port, domain, lowered, resolved)) continue;
      log_line(std::string(list == &regional_ ? "Regional rule [" : "Matched rule [") + match_type_text(c.rule.type) +
               ": " + c.rule.value.value_or("") + "] → " + action_text(c.rule.action) + " for " + where);
      return c.rule.action;
    }
  }
  log_line("No rule matched → proxy (default) for " + where);
  return RouteAction::proxy;
}

bool RuleMatcher::rule_matches(const Compiled& c, const std::string& ip, std::uint16_t port,
                               const std::optional<std::string>& domain, const std::optional<std::string>& lowered,
                               const std::vector<std::string>& resolved) const {
  const RouteRule& r = c.rule;
  if (r.type == MatchType::final) return true;
  if (!r.value) return false;
  const std::string& v = *r.value;
  switch (r.type) {
    case MatchType::domain:
      return lowered && *lowered == vindle::ascii::toLower(v);
    case MatchType::domainSuffix: {
      if (!lowered) return false;
      std::string s = vindle::ascii::toLower(v);
      return *lowered == s || (lowered->size() > s.size() && lowered->ends_with("." + s));
    }
    case MatchType::domainKeyword:
      return lowered && lowered->find(vindle::ascii::toLower(v)) != std::string::npos;
    case MatchType::domainWildcard:
      return lowered && c.pattern && vc_regex_match(c.pattern.get(), lowered->data(), lowered->size(), 0, nullptr) > 0;
    case MatchType::domainRegex:
      return domain && c.pattern && vc_regex_match(c.pattern.get(), domain->data(), domain->size(), 0, nullptr) > 0;
    case MatchType::ipCIDR:
      if (ipv4_in_cidr(ip, v, false)) return true;
      return std::any_of(resolved.begin(), resolved.end(), [&](const std::string& a) { return ipv4_in_cidr(a, v, false); });
    case MatchType::ipASN: {
      auto org = services_.asn_organization ? services_.asn_organization(ip) : std::nullopt;
      return org && *org == v;
    }
    case MatchType::geoip: {
      auto code = services_.country_code ? services_.country_code(ip) : std::nullopt;
      return code && *code == v;
    }
    case MatchType::destPort:
      return port_matches(v, port);
    default:
      return false;
  }
}

bool RuleMatcher::port_matches(const std::string& value, std::uint16_t port) {
  for (const auto& raw : vindle::ascii::splitOmittingEmpty(value, ',')) {
    std::string_view piece = vindle::ascii::trim(raw, vindle::ascii::kBlanks);
    if (piece.find('-') != std::string::npos) {
      auto bounds = vindle::ascii::splitOmittingEmpty(piece, '-');
      if (bounds.size() != 2) continue;
      auto low = decimal(bounds[0], 65535), high = decimal(bounds[1], 65535);
      if (low && high && *low <= port && port <= *high) return true;
      continue;
    }
    auto single = decimal(piece, 65535);
    if (single && *single == port) return true;
  }
  return false;
}

bool RuleMatcher::ipv4_in_cidr(const std::string& address, const std::string& cidr, bool ipv6) {
  if (ipv6) return false;
  auto parts = vindle::ascii::splitOmittingEmpty(cidr, '/');
  if (parts.size() != 2) return false;
  auto prefix = decimal(parts[1], 32);
  if (!prefix) return false;
  auto network = parse_ipv4(std::string(parts[0]));
  auto a = parse_ipv4(address);
  if (!network || !a) return false;
  if (*prefix == 0) return true;
  std::uint32_t mask = *prefix == 32 ? 0xffffffffu : ~(0xffffffffu >> *prefix);
  return ((*a ^ *network) & mask) == 0;
}

std::optional<std::uint32_t> RuleMatcher::parse_ipv4(const std::string& text) {
  auto parts = vindle::ascii::splitOmittingEmpty(text, '.');
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (const auto& p : parts) {
    auto octet = decimal(p, 255);
    if (!octet) return std::nullopt;
    v = (v << 8) | *octet;
  }
  return v;
}

}  // namespace vc::alt
