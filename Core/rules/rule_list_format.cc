#include "rules/rule_list_format.h"

#include "rules/text.h"
#include "support/text.h"

namespace vindle::rules {

namespace {

using MatchType = RouteRule::MatchType;

using rules::text::splitLines;
std::string_view trim(std::string_view t) { return rules::text::trimBlanks(t); }

std::string_view stripQuotes(std::string_view text) {
  if (text.size() >= 2 && ((text.front() == '\'' && text.back() == '\'') || (text.front() == '"' && text.back() == '"')))
    return text.substr(1, text.size() - 2);
  return text;
}

bool looksLikeCIDR(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view address = text.substr(0, slash);
  std::string_view length = text.substr(slash + 1);
  if (address.empty() || length.empty() || !rules::text::allNumeric(length)) return false;
  if (address.find(':') != std::string_view::npos) return true;
  return rules::text::allNumeric(address, ".");
}

bool looksLikeDomain(std::string_view text) {
  if (text.find('.') == std::string_view::npos || text.find(' ') != std::string_view::npos ||
      text.find('/') != std::string_view::npos)
    return false;
  return rules::text::allLettersDigits(text, ".-_");
}

RuleLineOutcome ruleOutcome(MatchType type, std::string_view value) {
  return {RuleLineOutcome::Kind::rule, type, std::string(value)};
}
RuleLineOutcome kindOutcome(RuleLineOutcome::Kind kind) { return {kind, MatchType::domain, {}}; }

std::optional<RuleLineOutcome> parsePrefixedEntry(std::string_view line) {
  std::string_view head = line;
  if (auto at = head.find(" @"); at != std::string_view::npos) head = head.substr(0, at);
  head = trim(head);
  auto colon = head.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string prefix = rules::text::asciiLower(head.substr(0, colon));
  std::string_view value = trim(head.substr(colon + 1));
  if (value.empty()) return std::nullopt;
  if (prefix == "domain") return ruleOutcome(MatchType::domainSuffix, value);
  if (prefix == "full") return ruleOutcome(MatchType::domain, value);
  if (prefix == "keyword") return ruleOutcome(MatchType::domainKeyword, value);
  if (prefix == "regexp") return kindOutcome(RuleLineOutcome::Kind::unsupported);
  return std::nullopt;
}

std::optional<RuleLineOutcome> parseClassicalLine(std::string_view line) {
  std::vector<std::string_view> pieces = ascii::split(line, ',');
  for (auto& piece : pieces) piece = trim(piece);
  if (pieces.size() < 2) return std::nullopt;
  std::string keyword = rules::text::asciiUpper(pieces[0]);
  if (keyword == "PROCESS-NAME") return kindOutcome(RuleLineOutcome::Kind::perApp);
  auto type = matchTypeForKeyword(keyword);
  if (!type) return kindOutcome(RuleLineOutcome::Kind::unsupported);
  std::string_view value = stripQuotes(pieces[1]);
  if (value.empty()) return kindOutcome(RuleLineOutcome::Kind::ignored);
  return ruleOutcome(*type, value);
}

RuleLineOutcome parseBareEntry(std::string_view line) {
  std::string_view rest;
  bool suffix = false;
  if (line.starts_with("+.") || line.starts_with("*.")) {
    rest = line.substr(2);
    suffix = true;
  } else if (line.starts_with(".")) {
    rest = line.substr(1);
    suffix = true;
  }
  if (suffix) return rest.empty() ? kindOutcome(RuleLineOutcome::Kind::ignored) : ruleOutcome(MatchType::domainSuffix, rest);
  if (looksLikeCIDR(line))
    return ruleOutcome(line.find(':') != std::string_view::npos ? MatchType::ipCIDR6 : MatchType::ipCIDR, line);
  if (looksLikeDomain(line)) return ruleOutcome(MatchType::domain, line);
  return kindOutcome(RuleLineOutcome::Kind::unsupported);
}

std::string countedRules(std::int64_t count, std::string_view middle, std::string_view tail) {
  return std::to_string(count) + std::string(middle) + (count == 1 ? "rule" : "rules") + std::string(tail);
}

}  // namespace

std::optional<RouteRule::MatchType> matchTypeForKeyword(std::string_view keyword) {
  struct Entry {
    std::string_view keyword;
    MatchType type;
  };
  static constexpr Entry kTable[] = {
      {"DOMAIN", MatchType::domain},
      {"HOST", MatchType::domain},
      {"DOMAIN-SUFFIX", MatchType::domainSuffix},
      {"HOST-SUFFIX", MatchType::domainSuffix},
      {"DOMAIN-KEYWORD", MatchType::domainKeyword},
      {"HOST-KEYWORD", MatchType::domainKeyword},
      {"DOMAIN-WILDCARD", MatchType::domainWildcard},
      {"HOST-WILDCARD", MatchType::domainWildcard},
      {"DOMAIN-REGEX", MatchType::domainRegex},
      {"IP-CIDR", MatchType::ipCIDR},
      {"IP-CIDR6", MatchType::ipCIDR6},
      {"IP6-CIDR", MatchType::ipCIDR6},
      {"IP-ASN", MatchType::ipASN},
      {"IP-SUFFIX", MatchType::ipSuffix},
      {"GEOIP", MatchType::geoip},
      {"USER-AGENT", MatchType::userAgent},
      {"URL-REGEX", MatchType::urlRegex},
      {"DST-PORT", MatchType::destPort},
      {"DEST-PORT", MatchType::destPort},
      {"SRC-PORT", MatchType::srcPort},
      {"SRC-IP-CIDR", MatchType::srcIPCIDR},
      {"SRC-IP", MatchType::srcIP},
      {"IN-PORT", MatchType::inPort},
      {"NETWORK", MatchType::network},
      {"PROTOCOL", MatchType::protocol},
  };
  for (const auto& entry : kTable)
    if (entry.keyword == keyword) return entry.type;
  return std::nullopt;
}

std::optional<std::string> cleanRuleLine(std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty() || line.starts_with("#") || line.starts_with(";") || line.starts_with("//") || line.ends_with(":"))
    return std::nullopt;
  if (line == "-") return std::nullopt;
  if (line.starts_with("- ")) line = trim(line.substr(2));
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = trim(line.substr(0, hash));
  line = stripQuotes(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

RuleLineOutcome parseRuleLine(std::string_view line) {
  if (auto prefixed = parsePrefixedEntry(line)) return *prefixed;
  if (auto classical = parseClassicalLine(line)) return *classical;
  return parseBareEntry(line);
}

RuleListParseResult parseRuleList(std::string_view text, RouteRule::Action action) {
  RuleListParseResult result;
  for (std::string_view raw : splitLines(text)) {
    auto line = cleanRuleLine(raw);
    if (!line) continue;
    RuleLineOutcome outcome = parseRuleLine(*line);
    switch (outcome.kind) {
      case RuleLineOutcome::Kind::rule:
        result.rules.push_back(RouteRule{outcome.matchType, std::move(outcome.value), action, std::nullopt});
        break;
      case RuleLineOutcome::Kind::perApp:
        ++result.skippedProcessName;
        break;
      case RuleLineOutcome::Kind::unsupported:
        ++result.skippedUnsupported;
        break;
      case RuleLineOutcome::Kind::ignored:
        break;
    }
  }
  return result;
}

std::optional<std::string> RuleListParseResult::warningSummary() const {
  if (skippedTotal() < 1) return std::nullopt;
  std::string summary;
  if (skippedProcessName > 0)
    summary = countedRules(skippedProcessName, " per-app (PROCESS-NAME) ",
                           " skipped \u2014 not supported on this platform");
  if (skippedUnsupported > 0) {
    if (!summary.empty()) summary += ", ";
    summary += countedRules(skippedUnsupported, " unsupported ", " skipped");
  }
  return summary;
}

std::vector<RouteRule> parseDomainSet(std::string_view text, RouteRule::Action action) {
  std::vector<RouteRule> rules;
  for (std::string_view raw : splitLines(text)) {
    std::string_view line = trim(raw);
    if (rules::text::codePointCount(line) < 2 || line.starts_with(";") || line.starts_with("#") || line.starts_with("//")) continue;
    MatchType type = line.starts_with(".") ? MatchType::domainSuffix : MatchType::domain;
    rules.push_back(RouteRule{type, std::string(line), action, std::nullopt});
  }
  return rules;
}

}  // namespace vindle::rules
