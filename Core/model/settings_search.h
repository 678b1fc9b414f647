#pragma once

// The searchable catalogue of settings destinations and the ranking of its
// entries against a query typed into the settings hub.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/routing_rule.h"

namespace vindle {

// A set of platforms on which a destination exists.
struct SettingsPlatform {
  std::int64_t rawValue = 0;

  static constexpr SettingsPlatform iOS() { return {1}; }
  static constexpr SettingsPlatform macOS() { return {2}; }
  static constexpr SettingsPlatform tvOS() { return {4}; }
  static constexpr SettingsPlatform iOSAndMacOS() { return {3}; }
  static constexpr SettingsPlatform all() { return {7}; }

  constexpr SettingsPlatform unionWith(SettingsPlatform o) const { return {rawValue | o.rawValue}; }
  constexpr SettingsPlatform intersection(SettingsPlatform o) const { return {rawValue & o.rawValue}; }
  constexpr bool contains(SettingsPlatform o) const { return (rawValue & o.rawValue) == o.rawValue; }
  constexpr bool isSubset(SettingsPlatform o) const { return o.contains(*this); }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool operator==(const SettingsPlatform&) const = default;
};

// The desktop application searches with this platform.
inline constexpr SettingsPlatform kThisSettingsPlatform = SettingsPlatform::macOS();

struct SettingsEntry {
  std::string id;  // destination; rule packs use "rulePack:" + the pack's id
  std::string title;
  std::string subtitle;
  std::string section;
  std::string icon;
  std::vector<std::string> keywords;  // order matters for scoring
  SettingsPlatform platforms;
  std::int64_t priority = 0;  // tie-break: higher first

  bool operator==(const SettingsEntry&) const = default;
};

// What the search needs of one built-in rule pack. The rule-pack catalogue
// supplies these (see SettingsSearchIndex::setRulePackSource).
enum class RulePackCategory { privacy, messaging, streaming, region, security };

struct RulePackSearchInfo {
  std::string id;
  std::string name;
  std::string summary;
  std::string systemImage;
  RulePackCategory category = RulePackCategory::privacy;
  std::vector<RoutingRule> rules;
};

struct SettingsSearchIndex {
  static constexpr std::string_view rulePackPrefix = "rulePack:";

  // The 30 fixed destinations, in catalogue order.
  static const std::vector<SettingsEntry>& catalogue();
  // One entry per built-in rule pack, in catalogue order; built on first use
  // from the installed source (empty when none was installed).
  static const std::vector<SettingsEntry>& rulePackEntries();
  // Installed once at start-up by the owner of the rule-pack catalogue,
  // before the first search.
  static void setRulePackSource(std::function<std::vector<RulePackSearchInfo>()> source);

  // Matching entries, best first. Without `entries` the candidates are
  // entriesForPlatform(platform); a given list is searched unfiltered.
  static std::vector<SettingsEntry> search(std::string_view query, SettingsPlatform platform,
                                           const std::vector<SettingsEntry>* entries = nullptr);
  // The catalogue then the rule-pack entries, keeping those available on every
  // option of `platform`.
  static std::vector<SettingsEntry> entriesForPlatform(SettingsPlatform platform);
  // The pack id of a "rulePack:" entry id (prefix case-sensitive).
  static std::optional<std::string> rulePackID(std::string_view entryID);
  static std::vector<std::string> rulePackKeywords(const RulePackSearchInfo& pack);
  static SettingsEntry rulePackEntry(const RulePackSearchInfo& pack);
  // The score of one entry for an already normalised query, or nullopt.
  static std::optional<std::int64_t> score(const SettingsEntry& entry, std::string_view normalizedQuery);
  // Case- and diacritic-insensitive fold, trimmed.
  static std::string normalizedForSearch(std::string_view text);
};

}  // namespace vindle
