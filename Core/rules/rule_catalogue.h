#pragma once

// The built-in catalogues of the rule store: rule packs (curated rules added
// with one action), rule subscriptions (public lists added as one RULE-SET
// rule) and streaming presets (one service's domains through the proxy),
// with their orderings for the user's country. Built once, read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/routing_rule.h"

namespace vindle::rules {

enum class PackCategory { privacy, messaging, streaming, region, security };
enum class PackRegion { global, china, iran, russia, turkiye, india };

std::string_view categoryTitle(PackCategory category);  // "Privacy & Ad Block", ...
std::string_view categorySystemImage(PackCategory category);
std::string_view regionRawValue(PackRegion region);  // "global", "china", ...
std::optional<PackRegion> regionFromRawValue(std::string_view text);
std::string_view regionDisplayName(PackRegion region);
std::vector<std::string> regionCountryCodes(PackRegion region);
// The first region listing the (upper-cased) code; nullopt for global ones.
std::optional<PackRegion> regionForCountry(std::string_view code);

struct RulePack {
  std::string id;
  std::string name;
  std::string summary;
  std::string systemImage;
  PackCategory category = PackCategory::privacy;
  PackRegion region = PackRegion::global;
  std::vector<RoutingRule> rules;
  std::vector<std::string> spotlightCountries;  // upper-case
};

namespace RulePackCatalog {
const std::vector<RulePack>& all();
const RulePack* pack(std::string_view id);
// Every pack: the user's region first, then the global ones, then the rest.
std::vector<const RulePack*> recommended(std::optional<std::string_view> countryCode);
// The pack suggested for a country: the first non-regional one listing it,
// else the first listing it at all.
const RulePack* spotlight(std::optional<std::string_view> countryCode);
}  // namespace RulePackCatalog

enum class SubscriptionOrigin { clash, surge, quantumult, community };
enum class SubscriptionPurpose { proxy, direct, block };
std::string_view originTitle(SubscriptionOrigin origin);
std::string_view purposeText(SubscriptionPurpose purpose);
RulePolicy purposePolicy(SubscriptionPurpose purpose);

struct RuleSubscription {
  std::string id;
  std::string name;
  std::string summary;
  std::string url;
  SubscriptionOrigin origin = SubscriptionOrigin::clash;
  SubscriptionPurpose purpose = SubscriptionPurpose::proxy;
  std::string licence;
  std::string attribution;
  std::string homepage;
  PackRegion region = PackRegion::global;

  // RULE-SET for the address with the purpose's policy.
  RoutingRule rule() const;
};

namespace RuleSubscriptionCatalog {
const std::vector<RuleSubscription>& all();
const RuleSubscription* subscription(std::string_view id);
std::vector<const RuleSubscription*> grouped(SubscriptionOrigin origin);
// The country's own lists first, then the rest, each in catalogue order.
std::vector<const RuleSubscription*> ordered(std::optional<std::string_view> countryCode);
}  // namespace RuleSubscriptionCatalog

struct StreamingPreset {
  std::string id;
  std::string name;
  std::string systemImage;
  std::string recommendedCountry;
  std::string recommendedFlag;
  std::vector<std::string> domains;

  // DOMAIN-SUFFIX per domain, through the proxy.
  std::vector<RoutingRule> rules() const;
};

namespace StreamingCatalog {
const std::vector<StreamingPreset>& all();
const StreamingPreset* preset(std::string_view id);
}  // namespace StreamingCatalog

}  // namespace vindle::rules
