#include "clash/clash_rule.h"

#include <array>

#include "clash/clash_compat.h"
#include "support/named_value.h"
#include "support/text.h"

namespace vindle {

namespace {

constexpr std::array<ClashRule::Option, 5> kOptions = {ClashRule::Option::noResolve, ClashRule::Option::src,
                                                       ClashRule::Option::noTrack, ClashRule::Option::extendedMatching,
                                                       ClashRule::Option::dscp};

void warn(std::vector<ConfigDiagnostic>& diagnostics, ConfigDiagnostic::Kind kind, std::size_t index,
          std::string value = {}) {
  diagnostics.push_back({.severity = ConfigDiagnostic::Severity::warning, .kind = kind, .value = std::move(value),
                         .path = "rules[" + std::to_string(index) + "]"});
}

bool isOperatorWord(std::string_view upper) { return upper == "AND" || upper == "OR" || upper == "NOT"; }

}  // namespace

std::string_view ClashRule::rawValue(Option option) {
  switch (option) {
    case Option::noResolve: return "no-resolve";
    case Option::src: return "src";
    case Option::noTrack: return "no-track";
    case Option::extendedMatching: return "extended-matching";
    case Option::dscp: return "dscp";
  }
  return {};
}

std::optional<ClashRule::Option> ClashRule::optionFromRawValue(std::string_view text) {
  return valueNamed(kOptions, rawValue, text);
}

std::vector<std::string_view> ClashRule::splitTopLevel(std::string_view line) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      pieces.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(line.substr(start));
  return pieces;
}

std::uint8_t ClashRule::parseOptions(const std::vector<std::string_view>& pieces, std::size_t from) {
  std::uint8_t options = 0;
  for (size_t i = from; i < pieces.size(); ++i) {
    if (auto option = optionFromRawValue(ascii::toLower(ClashCompat::trim(pieces[i])))) {
      options |= static_cast<std::uint8_t>(*option);
    }
  }
  return options;
}

std::optional<RuleType> ClashRule::ruleType(std::string_view word) {
  if (word == "DST-PORT") return RuleType::destPort;
  if (word == "SRC-IP-CIDR" || word == "SRC-IP") return RuleType::srcIP;
  if (word == "SRC-PORT") return RuleType::srcPort;
  if (word == "GEOSITE") return RuleType::geosite;
  if (word == "MATCH" || word == "FINAL") return RuleType::final;
  if (word == "RULE-SET" || word == "RULESET") return RuleType::ruleSet;
  return ruleTypeFromRawValue(word);
}

std::optional<ClashRule> ClashRule::parse(std::string_view line, std::size_t index,
                                          std::vector<ConfigDiagnostic>& diagnostics) {
  std::string_view trimmed = ClashCompat::trim(line);
  if (trimmed.empty() || trimmed[0] == '#') return std::nullopt;
  std::vector<std::string_view> pieces = splitTopLevel(trimmed);
  std::string_view word = ClashCompat::trim(pieces[0]);
  if (word.empty()) return std::nullopt;
  std::string upper = ascii::toUpper(word);

  ClashRule rule;
  rule.rawType = std::string(word);
  rule.source = std::string(trimmed);
  if (upper == "MATCH" || upper == "FINAL") {
    rule.type = RuleType::final;
    rule.policy = pieces.size() > 1 ? std::string(ClashCompat::trim(pieces[1])) : "DIRECT";
    return rule;
  }
  if (isOperatorWord(upper)) {
    if (pieces.size() < 3) {
      warn(diagnostics, ConfigDiagnostic::Kind::ruleLogicalMalformed, index);
      return std::nullopt;
    }
    rule.type = RuleType::logical;
    rule.value = upper + "," + std::string(ClashCompat::trim(pieces[1]));
    rule.policy = std::string(ClashCompat::trim(pieces[2]));
    rule.options = parseOptions(pieces, 3);
    return rule;
  }
  auto type = ruleType(upper);
  if (!type) {
    warn(diagnostics, ConfigDiagnostic::Kind::ruleTypeUnsupported, index, std::string(word));
    return std::nullopt;
  }
  if (pieces.size() < 3) {
    warn(diagnostics, ConfigDiagnostic::Kind::ruleWithoutPolicy, index);
    return std::nullopt;
  }
  rule.type = *type;
  rule.value = std::string(ClashCompat::trim(pieces[1]));
  rule.policy = std::string(ClashCompat::trim(pieces[2]));
  rule.options = parseOptions(pieces, 3);
  return rule;
}

std::string ClashRule::line() const {
  std::string out;
  bool operatorForm = type == RuleType::logical && isOperatorWord(ascii::toUpper(rawType));
  bool first = true;
  auto piece = [&](std::string_view text) {
    if (!first) out += ',';
    out += text;
    first = false;
  };
  if (!operatorForm) piece(rawType);
  if (value) piece(*value);
  piece(policy);
  for (Option option : kOptions) {
    if (has(option)) piece(rawValue(option));
  }
  return out;
}

RoutingRule ClashRule::routingRule() const {
  RoutingRule rule;
  rule.type = type;
  rule.value = value;
  rule.policy = rulePolicyFromClash(policy);
  rule.noResolve = noResolve();
  return rule;
}

RulePolicy rulePolicyFromClash(std::string_view text) {
  std::string upper = ascii::toUpper(text);
  if (upper == "DIRECT") return RulePolicy::Kind::direct;
  if (upper == "REJECT") return RulePolicy::Kind::reject;
  if (upper == "REJECT-DROP") return RulePolicy::Kind::rejectDrop;
  if (upper == "REJECT-TINYGIF" || upper == "REJECT-TINY-GIF") return RulePolicy::Kind::rejectTinyGif;
  if (upper == "PROXY") return RulePolicy::Kind::proxy;
  return RulePolicy::custom(std::string(text));
}

}  // namespace vindle
