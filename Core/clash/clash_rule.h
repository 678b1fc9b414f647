#pragma once

// One Clash rule line ("DOMAIN-SUFFIX,b.c,Proxy"): its reader, which turns a
// line it cannot use into a warning, and its writer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/config_diagnostic.h"
#include "model/routing_rule.h"

namespace vindle {

struct ClashRule {
  enum class Option : std::uint8_t { noResolve = 1, src = 2, noTrack = 4, extendedMatching = 8, dscp = 16 };

  RuleType type = RuleType::domain;
  std::string rawType;  // the type word as written, trimmed
  std::optional<std::string> value;
  std::string policy;
  std::uint8_t options = 0;  // a set of Option bits
  std::string source;        // the whole line, trimmed; empty when built

  bool operator==(const ClashRule&) const = default;

  bool has(Option option) const { return (options & static_cast<std::uint8_t>(option)) != 0; }
  bool noResolve() const { return has(Option::noResolve); }
  bool noTrack() const { return has(Option::noTrack); }

  static std::string_view rawValue(Option option);
  static std::optional<Option> optionFromRawValue(std::string_view text);

  // Appends at most one warning (path "rules[index]", no line).
  static std::optional<ClashRule> parse(std::string_view line, std::size_t index,
                                        std::vector<ConfigDiagnostic>& diagnostics);
  // Type, value, policy and options joined with ","; logical rules read from
  // AND/OR/NOT lines are written without their type word.
  std::string line() const;
  RoutingRule routingRule() const;

  // Splits at commas outside parentheses.
  static std::vector<std::string_view> splitTopLevel(std::string_view line);
  static std::uint8_t parseOptions(const std::vector<std::string_view>& pieces, std::size_t from);
  // The kind of an upper-cased type word, extra names ("DST-PORT") first.
  static std::optional<RuleType> ruleType(std::string_view upperWord);
};

// DIRECT, REJECT, REJECT-DROP, REJECT-TINYGIF (or REJECT-TINY-GIF), PROXY in
// any case; any other text is a custom policy as written.
RulePolicy rulePolicyFromClash(std::string_view text);

}  // namespace vindle
