#include "rules/suggestions.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>

#include "rules/text.h"

namespace vindle::rules {

namespace {

// Each zone counts for the country of the zone it is an alias of.
const std::map<std::string, std::string, std::less<>>& zoneTable() {
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> t;
    auto add = [&](const char* code, std::initializer_list<const char*> zones) {
      for (const char* z : zones) t.emplace(z, code);
    };
    add("AE", {"Asia/Dubai"});
    add("QA", {"Asia/Qatar", "Asia/Bahrain"});
    add("OM", {"Asia/Muscat"});
    add("SA", {"Asia/Riyadh", "Asia/Aden", "Asia/Kuwait"});
    add("EG", {"Africa/Cairo", "Egypt"});
    add("CN", {"Asia/Shanghai", "Asia/Chongqing", "Asia/Chungking", "Asia/Harbin", "Asia/Urumqi", "Asia/Kashgar", "PRC"});
    add("SY", {"Asia/Damascus"});
    add("TM", {"Asia/Ashgabat", "Asia/Ashkhabad"});
    add("KP", {"Asia/Pyongyang"});
    add("IR", {"Asia/Tehran", "Iran"});
    add("TR", {"Europe/Istanbul", "Asia/Istanbul", "Turkey"});
    add("IN", {"Asia/Kolkata", "Asia/Calcutta"});
    add("RU", {"Europe/Moscow", "Europe/Kaliningrad", "Europe/Samara", "Europe/Volgograd", "Europe/Saratov",
               "Europe/Astrakhan", "Europe/Ulyanovsk", "Europe/Kirov", "Asia/Yekaterinburg", "Asia/Omsk",
               "Asia/Novosibirsk", "Asia/Novokuznetsk", "Asia/Barnaul", "Asia/Tomsk", "Asia/Krasnoyarsk",
               "Asia/Irkutsk", "Asia/Chita", "Asia/Yakutsk", "Asia/Khandyga", "Asia/Vladivostok", "Asia/Ust-Nera",
               "Asia/Magadan", "Asia/Sakhalin", "Asia/Srednekolymsk", "Asia/Kamchatka", "Asia/Anadyr", "W-SU"});
    return t;
  }();
  return table;
}

const std::map<std::string_view, std::string_view>& shortTitles() {
  static const std::map<std::string_view, std::string_view> titles = {
      {"unblock-whatsapp", "Unblock WhatsApp"}, {"region-cn-direct", "China Setup"},
      {"region-ir-direct", "Iran Setup"},       {"region-ru-direct", "Russia Setup"},
      {"region-tr-direct", "T\u00fcrkiye Setup"}, {"region-in-direct", "India Setup"},
  };
  return titles;
}

}  // namespace

std::optional<std::string> RegionSignal::countryCode(std::string_view timeZoneID) {
  const auto& table = zoneTable();
  auto it = table.find(timeZoneID);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> RegionSignal::timeZoneCountryCode() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (!zone) return std::nullopt;
  icu::UnicodeString id;
  zone->getID(id);
  std::string text;
  id.toUTF8String(text);
  return countryCode(text);
}

std::optional<std::string> RegionSignal::localeCountryCode() {
  const icu::Locale& locale = icu::Locale::getDefault();
  // The POSIX locale ("C") reads as en_US_POSIX: that names no region.
  if (std::string_view(locale.getVariant()) == "POSIX") return std::nullopt;
  std::string region = locale.getCountry();
  if (region.empty()) return std::nullopt;
  return text::asciiUpper(region);
}

std::optional<std::string> RegionSignal::currentCountryCode() {
  if (auto zone = timeZoneCountryCode()) return zone;
  return localeCountryCode();
}

const SpotlightFeature& SpotlightFeature::adBlocking() { return universal()[0]; }
const SpotlightFeature& SpotlightFeature::encryptedDNS() { return universal()[1]; }

const std::vector<SpotlightFeature>& SpotlightFeature::universal() {
  static const std::vector<SpotlightFeature> features = {
      {"feature-ad-blocking", "Block Ads & Trackers",
       "Stop ad and tracking domains resolving at all \u2014 pages load faster and use less data, and trackers never "
       "see the request.",
       "shield.checkered"},
      {"feature-encrypted-dns", "Encrypt Your DNS",
       "Your network can still see every site you look up. Encrypted DNS hides those lookups from whoever runs the "
       "Wi-Fi and from your provider.",
       "lock.shield"},
  };
  return features;
}

std::set<std::string> SpotlightFeature::handledIDs(bool adBlockEnabled, bool adBlockChoiceMade, bool dnsEncrypted) {
  std::set<std::string> out;
  if (adBlockEnabled || adBlockChoiceMade) out.insert(adBlocking().id);
  if (dnsEncrypted) out.insert(encryptedDNS().id);
  return out;
}

std::string SpotlightOffer::title() const {
  if (const auto* pack = std::get_if<const RulePack*>(&what)) {
    auto it = shortTitles().find((*pack)->id);
    return it != shortTitles().end() ? std::string(it->second) : (*pack)->name;
  }
  return std::get<SpotlightFeature>(what).title;
}

std::string SpotlightOffer::id() const {
  if (const auto* pack = std::get_if<const RulePack*>(&what)) return (*pack)->id;
  return std::get<SpotlightFeature>(what).id;
}

std::optional<SpotlightOffer> promptedOffer(std::optional<std::string_view> countryCode,
                                            const std::set<std::string>& installedPackIDs,
                                            const std::set<std::string>& dismissedIDs,
                                            const std::set<std::string>& activeFeatureIDs) {
  if (const RulePack* pack = RulePackCatalog::spotlight(countryCode)) {
    if (!installedPackIDs.count(pack->id) && !dismissedIDs.count(pack->id)) return SpotlightOffer{pack};
  }
  for (const auto& feature : SpotlightFeature::universal())
    if (!activeFeatureIDs.count(feature.id) && !dismissedIDs.count(feature.id)) return SpotlightOffer{feature};
  return std::nullopt;
}

}  // namespace vindle::rules
