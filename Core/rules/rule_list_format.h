#pragma once

// The text of remote rule lists, turned into engine rules. `parse` reads the
// shapes public lists are published in, mixed freely line by line:
//
//   DOMAIN-SUFFIX,example.com,Proxy     classical: keyword, value, options
//   +.example.com  .example.com         bare suffix entries
//   example.com    10.0.0.0/8           bare domain or CIDR block
//   full:api.example.com @cn            prefixed ("domain", "full", "keyword",
//                                       "regexp"); text after " @" is ignored
//   payload:                            YAML: key lines dropped,
//     - 'DOMAIN,example.com'            list items unwrapped
//
// "#", ";" and "//" start comments; a "#" inside a line cuts it there. Every
// rule carries the caller's action and no outbound tag (options after the
// value, a policy name included, are not read). What cannot become an engine
// rule is counted, never logged: the caller tells the user. `parseDomainSet`
// reads domain sets: one domain per line, a leading "." for a suffix.
//
// Both are pure functions; nothing here keeps state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config.h"

namespace vindle::rules {

using enginehost::RouteRule;

struct RuleListParseResult {
  std::vector<RouteRule> rules;  // in line order, duplicates kept
  std::int64_t skippedProcessName = 0;  // PROCESS-NAME lines (per-application rules)
  std::int64_t skippedUnsupported = 0;  // lines no engine rule can stand for

  std::int64_t skippedTotal() const { return skippedProcessName + skippedUnsupported; }
  // "3 per-app (PROCESS-NAME) rules skipped — not supported on this platform,
  // 1 unsupported rule skipped"; nullopt when nothing was skipped.
  std::optional<std::string> warningSummary() const;

  friend bool operator==(const RuleListParseResult&, const RuleListParseResult&) = default;
};

RuleListParseResult parseRuleList(std::string_view text, RouteRule::Action action);
std::vector<RouteRule> parseDomainSet(std::string_view text, RouteRule::Action action);

// What one line yields; exposed for the table tests and the fuzzer.
struct RuleLineOutcome {
  enum class Kind { rule, perApp, unsupported, ignored };
  Kind kind = Kind::ignored;
  RouteRule::MatchType matchType = RouteRule::MatchType::domain;
  std::string value;

  friend bool operator==(const RuleLineOutcome&, const RuleLineOutcome&) = default;
};

// The line with blanks, comments, YAML item marks and one pair of matching
// quotes removed; nullopt when nothing of it is read.
std::optional<std::string> cleanRuleLine(std::string_view line);
// The outcome of a line that cleanRuleLine kept.
RuleLineOutcome parseRuleLine(std::string_view cleanLine);
// The engine match type a classical keyword (upper case) stands for.
std::optional<RouteRule::MatchType> matchTypeForKeyword(std::string_view upperKeyword);

}  // namespace vindle::rules
