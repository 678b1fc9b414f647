#pragma once

// The one suggestion card: the user's country is guessed without asking
// (the system time zone first, the locale's region second), and the card is
// the rule pack suggested for that country unless it is installed or
// dismissed, else the first built-in feature not in use and not dismissed.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/rule_catalogue.h"

namespace vindle::rules {

namespace RegionSignal {
// The country of an exact (case-sensitive) time-zone identifier.
std::optional<std::string> countryCode(std::string_view timeZoneID);
// Of the system time zone (TZ, else /etc/localtime).
std::optional<std::string> timeZoneCountryCode();
// The default locale's region (LANG and friends), upper-cased.
std::optional<std::string> localeCountryCode();
// The time zone's country, else the locale's.
std::optional<std::string> currentCountryCode();
}  // namespace RegionSignal

struct SpotlightFeature {
  std::string id;
  std::string title;
  std::string summary;
  std::string systemImage;

  static const SpotlightFeature& adBlocking();
  static const SpotlightFeature& encryptedDNS();
  static const std::vector<SpotlightFeature>& universal();
  // The ids of the features already taken care of.
  static std::set<std::string> handledIDs(bool adBlockEnabled, bool adBlockChoiceMade, bool dnsEncrypted);

  friend bool operator==(const SpotlightFeature&, const SpotlightFeature&) = default;
};

struct SpotlightOffer {
  std::variant<const RulePack*, SpotlightFeature> what;

  std::string title() const;
  bool rewritesRouting() const { return std::holds_alternative<const RulePack*>(what); }
  std::string id() const;
};

std::optional<SpotlightOffer> promptedOffer(std::optional<std::string_view> countryCode,
                                            const std::set<std::string>& installedPackIDs,
                                            const std::set<std::string>& dismissedIDs,
                                            const std::set<std::string>& activeFeatureIDs);

}  // namespace vindle::rules
