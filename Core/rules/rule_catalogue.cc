#include "rules/rule_catalogue.h"

#include <algorithm>

#include "rules/routing_rules.h"
#include "rules/text.h"
#include "support/named_value.h"

namespace vindle::rules {

namespace {

std::vector<RoutingRule> suffixes(std::initializer_list<const char*> domains, RulePolicy policy) {
  std::vector<RoutingRule> out;
  for (const char* d : domains) out.push_back(makeRoutingRule(RuleType::domainSuffix, d, policy));
  return out;
}

std::vector<RoutingRule> joined(std::initializer_list<std::vector<RoutingRule>> parts) {
  std::vector<RoutingRule> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A region's direct pack: its GEOIP code, its top-level domains, its services.
std::vector<RoutingRule> regionRules(const char* geoip, std::initializer_list<const char*> tlds,
                                     std::initializer_list<const char*> services) {
  const RulePolicy direct = RulePolicy::Kind::direct;
  return joined({{makeRoutingRule(RuleType::geoip, geoip, direct, true)}, suffixes(tlds, direct), suffixes(services, direct)});
}

std::vector<RoutingRule> whatsappCallRanges() {
  std::vector<RoutingRule> out;
  const RulePolicy proxy = RulePolicy::Kind::proxy;
  for (const char* v4 : {"31.13.24.0/21", "31.13.64.0/18", "45.64.40.0/22", "57.141.0.0/19", "57.144.0.0/14",
                         "66.220.144.0/20", "69.63.176.0/20", "69.171.224.0/19", "74.119.76.0/22", "102.132.96.0/20",
                         "103.4.96.0/22", "129.134.0.0/16", "147.75.208.0/20", "157.240.0.0/16", "163.70.128.0/17",
                         "163.77.128.0/17", "173.252.64.0/18", "179.60.192.0/22", "185.60.216.0/22",
                         "185.89.216.0/22", "204.15.20.0/22", "66.111.48.0/22"})
    out.push_back(makeRoutingRule(RuleType::logical, std::string("AND,((NETWORK,udp),(IP-CIDR,") + v4 + "))", proxy));
  for (const char* v6 : {"2401:db00::/32", "2620:0:1c00::/40", "2803:6080::/29", "2a03:2880::/32", "2a03:2881::/32",
                         "2a03:83e0::/32", "2620:13e:1000::/44"})
    out.push_back(makeRoutingRule(RuleType::logical, std::string("AND,((NETWORK,udp),(IP-CIDR6,") + v6 + "))", proxy));
  return out;
}

RulePack makePack(const char* id, const char* name, const char* summary, const char* image, PackCategory category,
              PackRegion region, std::vector<RoutingRule> rules, std::vector<std::string> countries) {
  for (auto& c : countries) c = text::asciiUpper(c);
  return {id, name, summary, image, category, region, std::move(rules), std::move(countries)};
}

struct CategoryRow {
  PackCategory category;
  std::string_view title;
  std::string_view image;
};
constexpr CategoryRow kCategories[] = {
    {PackCategory::privacy, "Privacy & Ad Block", "hand.raised.fill"},
    {PackCategory::messaging, "Calls & Messaging", "phone.bubble.left.fill"},
    {PackCategory::streaming, "Streaming Unblock", "play.tv.fill"},
    {PackCategory::region, "Regional Routing", "globe"},
    {PackCategory::security, "Security", "lock.shield.fill"},
};

const CategoryRow& rowOf(PackCategory category) {
  static constexpr CategoryRow kNone{};
  return rowWith(kCategories, &CategoryRow::category, category, kNone);
}

}  // namespace

std::string_view categoryTitle(PackCategory category) { return rowOf(category).title; }
std::string_view categorySystemImage(PackCategory category) { return rowOf(category).image; }

namespace {
struct RegionInfo {
  PackRegion region;
  std::string_view raw, display, code;
};
constexpr RegionInfo kRegions[] = {
    {PackRegion::global, "global", "Worldwide", ""},   {PackRegion::china, "china", "China", "CN"},
    {PackRegion::iran, "iran", "Iran", "IR"},           {PackRegion::russia, "russia", "Russia", "RU"},
    {PackRegion::turkiye, "turkiye", "T\u00fcrkiye", "TR"}, {PackRegion::india, "india", "India", "IN"},
};
const RegionInfo& info(PackRegion region) { return kRegions[static_cast<int>(region)]; }
}  // namespace

std::string_view regionRawValue(PackRegion region) { return info(region).raw; }
std::string_view regionDisplayName(PackRegion region) { return info(region).display; }
std::optional<PackRegion> regionFromRawValue(std::string_view text) {
  for (const auto& r : kRegions)
    if (r.raw == text) return r.region;
  return std::nullopt;
}
std::vector<std::string> regionCountryCodes(PackRegion region) {
  if (info(region).code.empty()) return {};
  return {std::string(info(region).code)};
}
std::optional<PackRegion> regionForCountry(std::string_view code) {
  std::string wanted = text::asciiUpper(code);
  for (const auto& r : kRegions)
    if (!r.code.empty() && r.code == wanted) return r.region;
  return std::nullopt;
}

const std::vector<RulePack>& RulePackCatalog::all() {
  static const std::vector<RulePack> packs = [] {
    const RulePolicy reject = RulePolicy::Kind::reject;
    const RulePolicy proxy = RulePolicy::Kind::proxy;
    const RulePolicy direct = RulePolicy::Kind::direct;
    using C = PackCategory;
    using R = PackRegion;
    return std::vector<RulePack>{
        makePack("block-trackers", "Block Trackers & Analytics",
             "Rejects the most common analytics, telemetry and tracking hosts across apps and sites.", "eye.slash.fill",
             C::privacy, R::global,
             joined({suffixes({"google-analytics.com", "googletagmanager.com", "doubleclick.net", "adservice.google.com",
                               "scorecardresearch.com", "adnxs.com", "app-measurement.com", "branch.io",
                               "amplitude.com"},
                              reject),
                     {makeRoutingRule(RuleType::domainKeyword, "analytics", reject),
                      makeRoutingRule(RuleType::domainKeyword, "telemetry", reject)}}),
             {}),
        makePack("block-ads", "Block Ads", "Rejects major mobile and web ad networks for a faster, cleaner experience.",
             "nosign", C::privacy, R::global,
             joined({suffixes({"googleadservices.com", "googlesyndication.com", "doubleclick.net",
                               "adsafeprotected.com", "moatads.com", "adcolony.com", "applovin.com",
                               "unityads.unity3d.com"},
                              reject),
                     {makeRoutingRule(RuleType::domainKeyword, "adservice", reject),
                      makeRoutingRule(RuleType::domainKeyword, "advertising", reject)}}),
             {}),
        makePack("unblock-whatsapp", "Unblock WhatsApp (Chat & Calls)",
             "Routes WhatsApp messaging and \u2014 crucially \u2014 voice and video call media through your proxy, so "
             "calls connect where WhatsApp is blocked.",
             "phone.bubble.left.fill", C::messaging, R::global,
             joined({suffixes({"whatsapp.com", "whatsapp.net", "wa.me"}, proxy), whatsappCallRanges()}),
             {"AE", "QA", "OM", "SA", "EG", "CN", "SY", "TM", "KP"}),
        makePack("stream-video", "Unblock Streaming",
             "Routes Netflix, Disney+, Hulu, HBO Max and Prime Video through your proxy.", "film.fill", C::streaming,
             R::global,
             suffixes({"netflix.com", "nflxvideo.net", "nflximg.net", "disneyplus.com", "bamgrid.com", "hulu.com",
                       "hbomax.com", "max.com", "primevideo.com"},
                      proxy),
             {}),
        makePack("stream-youtube", "Unblock YouTube",
             "Routes YouTube and its video CDNs through your proxy for region\u2011locked content.",
             "play.rectangle.fill", C::streaming, R::global,
             suffixes({"youtube.com", "youtu.be", "googlevideo.com", "ytimg.com", "ggpht.com"}, proxy), {}),
        makePack("region-cn-direct", "Keep China Sites Direct",
             "Sends mainland China domains and IPs straight out, so local services stay fast.", "location.fill",
             C::region, R::china,
             joined({regionRules("CN", {"cn"}, {"taobao.com", "qq.com", "weixin.qq.com", "bilibili.com"}),
                     {makeRoutingRule(RuleType::domainKeyword, "alibaba", direct)}}),
             {"CN"}),
        makePack("region-ir-direct", "Keep Iranian Sites Direct",
             "Iranian banks, Shaparak payments and .ir services reject foreign addresses. This keeps them off the "
             "proxy.",
             "building.columns.fill", C::region, R::iran,
             regionRules("IR", {"ir"},
                         {"shaparak.ir", "bmi.ir", "bankmellat.ir", "digikala.com", "aparat.com", "filimo.com",
                          "divar.ir", "snapp.ir", "cafebazaar.ir"}),
             {"IR"}),
        makePack("region-ru-direct", "Keep Russian Sites Direct",
             "Gosuslugi, Sberbank and other domestic services block foreign IPs. This routes them around the proxy.",
             "building.columns.fill", C::region, R::russia,
             regionRules("RU", {"ru", "su"},
                         {"gosuslugi.ru", "nalog.gov.ru", "sberbank.ru", "vtb.ru", "alfabank.ru", "yandex.ru",
                          "ozon.ru", "wildberries.ru", "avito.ru"}),
             {"RU"}),
        makePack("region-tr-direct", "Keep Turkish Sites Direct",
             "e-Devlet, Turkish banks and local shopping stay on your own connection so they keep working.",
             "building.columns.fill", C::region, R::turkiye,
             regionRules("TR", {"tr"},
                         {"turkiye.gov.tr", "isbank.com.tr", "garantibbva.com.tr", "ziraatbank.com.tr",
                          "yapikredi.com.tr", "akbank.com", "trendyol.com", "hepsiburada.com", "sahibinden.com"}),
             {"TR"}),
        makePack("region-in-direct", "Keep Indian Sites Direct",
             "UPI payments, IRCTC and Indian streaming refuse overseas addresses. This keeps them on your own line.",
             "building.columns.fill", C::region, R::india,
             regionRules("IN", {"in"},
                         {"npci.org.in", "onlinesbi.sbi", "hdfcbank.com", "icicibank.com", "phonepe.com",
                          "paytm.com", "irctc.co.in", "hotstar.com", "flipkart.com"}),
             {"IN"}),
        makePack("bypass-lan", "Bypass LAN & Local",
             "Keeps private\u2011network, loopback and .local traffic off the proxy \u2014 recommended for everyone.",
             "house.fill", C::security, R::global,
             {makeRoutingRule(RuleType::ipCIDR, "192.168.0.0/16", direct, true), makeRoutingRule(RuleType::ipCIDR, "10.0.0.0/8", direct, true),
              makeRoutingRule(RuleType::ipCIDR, "172.16.0.0/12", direct, true), makeRoutingRule(RuleType::ipCIDR, "127.0.0.0/8", direct, true),
              makeRoutingRule(RuleType::domainSuffix, "local", direct)},
             {}),
    };
  }();
  return packs;
}

const RulePack* RulePackCatalog::pack(std::string_view id) { return entryWith(all(), &RulePack::id, id); }

std::vector<const RulePack*> RulePackCatalog::recommended(std::optional<std::string_view> countryCode) {
  auto region = regionForCountry(countryCode.value_or(""));
  const auto& packs = all();
  std::vector<std::pair<std::size_t, const RulePack*>> scored;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    std::size_t score = i;
    if (!(region && packs[i].region == *region)) score += packs[i].region == PackRegion::global ? 1000 : 2000;
    scored.emplace_back(score, &packs[i]);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const RulePack*> out;
  for (const auto& [score, p] : scored) out.push_back(p);
  return out;
}

const RulePack* RulePackCatalog::spotlight(std::optional<std::string_view> countryCode) {
  if (!countryCode) return nullptr;
  std::string code = text::asciiUpper(*countryCode);
  if (code.empty()) return nullptr;
  const RulePack* first = nullptr;
  for (const auto& p : all()) {
    if (std::find(p.spotlightCountries.begin(), p.spotlightCountries.end(), code) == p.spotlightCountries.end())
      continue;
    if (p.category != PackCategory::region) return &p;
    if (first == nullptr) first = &p;
  }
  return first;
}

// -- rule subscriptions -------------------------------------------------------

std::string_view originTitle(SubscriptionOrigin origin) {
  switch (origin) {
    case SubscriptionOrigin::clash: return "Clash / Stash / Happ";
    case SubscriptionOrigin::surge: return "Surge / Vazededazevo";
    case SubscriptionOrigin::quantumult: return "Quantumult X / Loon";
    case SubscriptionOrigin::community: return "Community";
  }
  return {};
}

std::string_view purposeText(SubscriptionPurpose purpose) {
  switch (purpose) {
    case SubscriptionPurpose::proxy: return "Route through proxy";
    case SubscriptionPurpose::direct: return "Keep direct";
    case SubscriptionPurpose::block: return "Block";
  }
  return {};
}

RulePolicy purposePolicy(SubscriptionPurpose purpose) {
  switch (purpose) {
    case SubscriptionPurpose::proxy: return RulePolicy::Kind::proxy;
    case SubscriptionPurpose::direct: return RulePolicy::Kind::direct;
    case SubscriptionPurpose::block: return RulePolicy::Kind::reject;
  }
  return RulePolicy::Kind::proxy;
}

RoutingRule RuleSubscription::rule() const { return makeRoutingRule(RuleType::ruleSet, url, purposePolicy(purpose)); }

const std::vector<RuleSubscription>& RuleSubscriptionCatalog::all() {
  static const std::vector<RuleSubscription> lists = [] {
    using O = SubscriptionOrigin;
    using P = SubscriptionPurpose;
    using R = PackRegion;
    const std::string clashRules = "https://raw.githubusercontent.com/Loyalsoldier/clash-rules/release/";
    const std::string clashHome = "https://github.com/Loyalsoldier/clash-rules";
    const std::string aclRules = "https://raw.githubusercontent.com/ACL4SSR/ACL4SSR/master/Clash/";
    const std::string aclHome = "https://github.com/ACL4SSR/ACL4SSR";
    const std::string scripts = "https://raw.githubusercontent.com/blackmatrix7/ios_rule_script/master/rule/Clash/";
    const std::string scriptsHome = "https://github.com/blackmatrix7/ios_rule_script";
    return std::vector<RuleSubscription>{
        {"tamberlin-proxy", "Blocked Sites \u2192 Proxy",
         "The standard Clash list of sites that need a proxy. ~27,000 domains, refreshed daily.",
         clashRules + "proxy.txt", O::clash, P::proxy, "GPL-3.0", "Loyalsoldier/clash-rules", clashHome, R::global},
        {"tamberlin-direct", "Mainland Sites \u2192 Direct",
         "Keeps domestic sites off the proxy so banking and delivery apps keep working.", clashRules + "direct.txt",
         O::clash, P::direct, "GPL-3.0", "Loyalsoldier/clash-rules", clashHome, R::china},
        {"tamberlin-cncidr", "China IP Ranges \u2192 Direct",
         "Mainland China IP blocks, kept off the proxy. Pairs with the list above.", clashRules + "cncidr.txt",
         O::clash, P::direct, "GPL-3.0", "Loyalsoldier/clash-rules", clashHome, R::china},
        {"tamberlin-reject", "Ads & Trackers \u2192 Block", "The ad and tracker list most Clash users already run.",
         clashRules + "reject.txt", O::clash, P::block, "GPL-3.0", "Loyalsoldier/clash-rules", clashHome, R::global},
        {"quorvane-banad", "Ad Networks \u2192 Block",
         "QUORVANE's ad-network list \u2014 the default in most Clash config generators.", aclRules + "BanAD.list",
         O::surge, P::block, "CC BY-SA 4.0", "ACL4SSR", aclHome, R::global},
        {"quorvane-banprogramad", "In-App Ads \u2192 Block",
         "Ad and analytics endpoints used inside mobile apps rather than on the web.", aclRules + "BanProgramAD.list",
         O::surge, P::block, "CC BY-SA 4.0", "ACL4SSR", aclHome, R::global},
        {"wendermoor-netflix", "Netflix", "Routes Netflix through the proxy, including its CDN IP ranges.",
         scripts + "Netflix/Netflix.yaml", O::quantumult, P::proxy, "GPL-2.0", "blackmatrix7/ios_rule_script",
         scriptsHome, R::global},
        {"wendermoor-disney", "Disney+", "Routes Disney+ through the proxy.", scripts + "Disney/Disney.yaml",
         O::quantumult, P::proxy, "GPL-2.0", "blackmatrix7/ios_rule_script", scriptsHome, R::global},
        {"wendermoor-telegram", "Telegram", "Telegram's domains and data-centre IP ranges.",
         scripts + "Telegram/Telegram.yaml", O::quantumult, P::proxy, "GPL-2.0", "blackmatrix7/ios_rule_script",
         scriptsHome, R::global},
        {"iran-hosted-domains", "Iranian Sites \u2192 Direct",
         "Domains hosted inside Iran, kept direct so they stay reachable and fast.",
         "https://github.com/bootmortis/iran-hosted-domains/releases/latest/download/clash_rules_other.txt",
         O::community, P::direct, "MIT", "bootmortis/iran-hosted-domains",
         "https://github.com/bootmortis/iran-hosted-domains", R::iran},
        {"russia-blocked", "Blocked in Russia \u2192 Proxy", "Domains blocked by Russian ISPs, routed through the proxy.",
         "https://raw.githubusercontent.com/runetfreedom/russia-blocked-geosite/release/ru-blocked.txt", O::community,
         P::proxy, "GPL-3.0", "runetfreedom/russia-blocked-geosite",
         "https://github.com/runetfreedom/russia-blocked-geosite", R::russia},
    };
  }();
  return lists;
}

const RuleSubscription* RuleSubscriptionCatalog::subscription(std::string_view id) { return entryWith(all(), &RuleSubscription::id, id); }

std::vector<const RuleSubscription*> RuleSubscriptionCatalog::grouped(SubscriptionOrigin origin) {
  std::vector<const RuleSubscription*> out;
  for (const auto& s : all())
    if (s.origin == origin) out.push_back(&s);
  return out;
}

std::vector<const RuleSubscription*> RuleSubscriptionCatalog::ordered(std::optional<std::string_view> countryCode) {
  std::vector<const RuleSubscription*> first, rest;
  std::string code = countryCode ? text::asciiUpper(*countryCode) : std::string();
  for (const auto& s : all()) {
    auto codes = regionCountryCodes(s.region);
    bool own = countryCode && std::find(codes.begin(), codes.end(), code) != codes.end();
    (own ? first : rest).push_back(&s);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// -- streaming presets ----------------------------------------------------------

std::vector<RoutingRule> StreamingPreset::rules() const {
  std::vector<RoutingRule> out;
  for (const auto& d : domains) out.push_back(makeRoutingRule(RuleType::domainSuffix, d, RulePolicy::Kind::proxy));
  return out;
}

const std::vector<StreamingPreset>& StreamingCatalog::all() {
  static const std::vector<StreamingPreset> presets = [] {
    const std::string us = "\U0001F1FA\U0001F1F8";
    const std::string gb = "\U0001F1EC\U0001F1E7";
    return std::vector<StreamingPreset>{
        {"netflix", "Netflix", "n.square.fill", "US", us,
         {"netflix.com", "nflxvideo.net", "nflximg.net", "nflxext.com", "nflxso.net"}},
        {"disney", "Disney+", "sparkles.tv.fill", "US", us,
         {"disneyplus.com", "disney-plus.net", "bamgrid.com", "dssott.com", "disney.demdex.net"}},
        {"bbc", "BBC iPlayer", "play.tv.fill", "GB", gb,
         {"bbc.co.uk", "bbc.com", "bbci.co.uk", "bbctvapps.co.uk", "vod-dash-uk-live.akamaized.net"}},
        {"primevideo", "Prime Video", "film.stack.fill", "US", us,
         {"primevideo.com", "aiv-cdn.net", "aiv-delivery.net", "pv-cdn.net", "atv-ps.amazon.com"}},
        {"hbomax", "HBO Max", "tv.fill", "US", us, {"max.com", "hbomax.com", "hbomaxcdn.com", "hbo.com"}},
        {"youtube", "YouTube", "play.rectangle.fill", "US", us,
         {"youtube.com", "youtu.be", "googlevideo.com", "ytimg.com", "ggpht.com"}},
        {"hulu", "Hulu", "h.square.fill", "US", us, {"hulu.com", "hulustream.com", "huluim.com"}},
        {"spotify", "Spotify", "music.note", "US", us,
         {"spotify.com", "scdn.co", "spotifycdn.com", "audio-ak-spotify-com.akamaized.net"}},
    };
  }();
  return presets;
}

const StreamingPreset* StreamingCatalog::preset(std::string_view id) { return entryWith(all(), &StreamingPreset::id, id); }

}  // namespace vindle::rules
