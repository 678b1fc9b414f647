#include "model/settings_search.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "model/text.h"
#include "support/text.h"

namespace vindle {

namespace {

using P = SettingsPlatform;

SettingsEntry entry(const char* id, const char* title, const char* subtitle, const char* section, const char* icon,
                    P platforms, std::vector<std::string> keywords, std::int64_t priority = 0) {
  return {id, title, subtitle, section, icon, std::move(keywords), platforms, priority};
}

std::vector<SettingsEntry> makeCatalogue() {
  return {
      entry("subscriptions", "Subscriptions", "Import Clash & Stash configurations", "Configuration",
            "square.and.arrow.down", P::all(),
            {"clash", "stash", "yaml", "profile", "provider", "subscribe", "config", "import"}, 10),
      entry("modules", "Modules", "Import .stoverride rewrite & script modules", "Configuration",
            "module.fill", P::all(),
            {"stoverride", "override", "module", "rewrite", "mitm", "decrypt", "https decryption", "plugin", "stash"}),
      entry("rewriteSubscriptions", "Rewrite Sets", "Subscribe to QuantumultX & Surge rewrite rules", "Configuration",
            "arrow.triangle.swap", P::all(),
            {"rewrite", "quantumultx", "quanx", "qx", "surge", "redirect", "header", "map local", "reject", "subscribe",
             "catalogue", "mitm"}),
      entry("scripts", "Scripts", "JavaScript for HTTP request & response rewriting", "Configuration", "scroll",
            P::all(), {"javascript", "js", "script", "rewrite", "hook", "cron", "automation", "mitm"}),
      entry("onDemand", "Auto Connect", "Connect automatically on the networks you choose", "Automation",
            "bolt.horizontal", P::all(),
            {"on demand", "auto connect", "automatic", "always on", "kill switch", "wifi", "ssid", "trusted network"}),
      entry("routingProfiles", "Routing Profiles", "Rule sets imported from your provider", "Connection",
            "arrow.triangle.branch", P::all(), {"rules", "routing", "profile", "ruleset"}),
      entry("ping", "Ping", "Latency probe method, timeout & auto-ping", "Connection", "speedometer", P::all(),
            {"latency", "ms", "speed", "probe", "test", "delay", "rtt"}),
      entry("streamingTest", "Streaming Test", "Check which services work on this server", "Connection", "play.tv",
            P::all(),
            {"netflix", "youtube", "disney", "hulu", "prime", "unblock", "region", "geo", "streaming", "media"}),
      entry("adBlock", "Ad Blocking", "Block ads & trackers", "Ad Blocking", "shield.checkered", P::all(),
            {"ads", "advert", "tracker", "block", "privacy", "youtube ads", "popup"}),
      entry("ruleStore", "Rule Store", "Unblock WhatsApp calls, streaming & blocked apps", "Unblock", "books.vertical",
            P::all(), {"rules", "list", "curated", "filter", "unblock", "whatsapp", "calls", "voip", "pack"}),
      entry("ruleSubscriptions", "Rule Subscriptions", "Use your Clash, Stash or Surge rule lists", "Ad Blocking",
            "arrow.triangle.2.circlepath", P::all(),
            {"clash", "stash", "surge", "vazededazevo", "quantumult", "loon", "happ", "switch", "migrate",
             "import rules", "subscription", "rule provider", "loyalsoldier", "blackmatrix7", "acl4ssr", "geosite"}),
      entry("privacyDashboard", "Privacy Dashboard", "What was blocked and why", "Ad Blocking", "hand.raised.fill",
            P::all(), {"blocked", "tracker", "privacy", "report"}),
      entry("streamingMode", "Streaming Mode", "Route media services through the proxy", "Unblock",
            "play.rectangle.on.rectangle", P::all(), {"media", "streaming", "route", "split", "video"}),
      entry("regionalRules", "Regional Rules", "Country-specific routing", "Unblock", "globe.americas", P::all(),
            {"china", "iran", "russia", "region", "country", "geosite", "bypass"}),
      entry("smartDNS", "Encrypted DNS", "Choose your resolvers", "Privacy & Blocking", "server.rack", P::all(),
            {"smart dns", "dns", "resolver", "doh", "dot", "cloudflare", "leak", "adguard", "quad9", "encrypted"}),
      entry("freeNodes", "Free Nodes", "Public servers refreshed automatically", "Feeds",
            "antenna.radiowaves.left.and.right", P::all(), {"free", "public", "node", "server", "feed"}),
      entry("geoipDatabase", "GeoIP Database", "Country lookup data", "Feeds", "globe.badge.chevron.backward",
            P::all(), {"geoip", "mmdb", "country", "flag", "database"}),
      entry("icloudSync", "iCloud Sync", "Push / pull configurations", "Data", "icloud", P::all(),
            {"icloud", "sync", "backup", "restore", "cloud"}),
      entry("pasteLink", "Paste Server Link", "Import a link you copied", "Data", "doc.on.clipboard",
            P::iOSAndMacOS(),
            {"paste", "clipboard", "link", "vmess", "vless", "ss", "trojan", "import", "share link"}),
      entry("importServers", "Import Servers", "Paste server URIs", "Data", "square.and.arrow.down", P::all(),
            {"import", "uri", "bulk", "add servers"}),
      entry("webExport", "Export via Web", "Download from a browser", "Data", "square.and.arrow.up", P::tvOS(),
            {"export", "browser", "download", "transfer", "backup"}),
      entry("wifiUpload", "Wi-Fi Upload", "Send files from a browser on your network", "Preferences", "wifi",
            P::all(), {"wifi", "upload", "transfer", "browser", "file"}),
      entry("statistics", "Statistics", "Bandwidth usage and connections", "Analytics & Logs", "chart.bar", P::all(),
            {"stats", "bandwidth", "usage", "data", "traffic", "gb", "quota"}),
      entry("dataInsights", "Data Insights", "Per-service data & speed breakdown", "Analytics & Logs",
            "chart.pie.fill", P::all(), {"insights", "breakdown", "per app", "service", "usage", "speed"}),
      entry("httpInspector", "HTTP Inspector", "Inspect requests through the tunnel", "Analytics & Logs",
            "magnifyingglass", P::all(), {"http", "inspect", "requests", "debug", "capture", "mitm", "charles"}),
      entry("diagnostics", "Diagnostics", "System info, memory, logs", "Analytics & Logs", "stethoscope", P::all(),
            {"logs", "debug", "support", "troubleshoot", "memory", "system"}),
      entry("appearance", "Appearance", "Light, dark or system", "Preferences", "circle.lefthalf.filled",
            P::iOSAndMacOS(), {"theme", "dark mode", "light", "colour", "color", "appearance"}),
      entry("tunnelOptions", "Tunnel Options", "Advanced tunnel behaviour", "Tunnel (Advanced)", "network", P::all(),
            {"mtu", "advanced", "tunnel", "tun", "stack"}),
      entry("privacyTransparency", "Privacy & Transparency", "What Vindle Proxy can and can't see", "Privacy",
            "eye.trianglebadge.exclamationmark", P::all(),
            {"privacy", "log", "telemetry", "tracking", "no logs", "data"}),
      entry("acknowledgements", "Acknowledgements", "Open-source licences", "About", "heart.fill", P::all(),
            {"licence", "license", "open source", "credits", "thanks"}),
  };
}

std::mutex& sourceLock() {
  static std::mutex lock;
  return lock;
}

std::function<std::vector<RulePackSearchInfo>()>& rulePackSource() {
  static std::function<std::vector<RulePackSearchInfo>()> source;
  return source;
}

// Words of a normalised text: split at " ", "-" and "&", empty pieces dropped.
bool anyWordHasPrefix(std::string_view text, std::string_view q) {
  for (std::string_view word : ascii::splitAtAnyOmittingEmpty(text, " -&"))
    if (word.starts_with(q)) return true;
  return false;
}

bool contains(std::string_view text, std::string_view q) { return text.find(q) != std::string_view::npos; }

std::string_view categoryLabel(RulePackCategory category) {
  switch (category) {
    case RulePackCategory::privacy: return "Privacy & Ad Block";
    case RulePackCategory::messaging: return "Calls & Messaging";
    case RulePackCategory::streaming: return "Streaming Unblock";
    case RulePackCategory::region: return "Regional Routing";
    case RulePackCategory::security: return "Security";
  }
  return {};
}

// Maximal runs of letters; everything else separates.
std::vector<std::string> letterWords(std::string_view text) {
  std::vector<std::string> out;
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    std::string s;
    word.toUTF8String(s);
    out.push_back(std::move(s));
    word.remove();
  };
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    // Letters and the marks that belong to them.
    if (u_isalpha(c) || (!word.isEmpty() && (u_charType(c) == U_NON_SPACING_MARK ||
                                             u_charType(c) == U_COMBINING_SPACING_MARK))) {
      word.append(c);
    } else {
      flush();
    }
    i += U16_LENGTH(c);
  }
  flush();
  return out;
}

size_t characterCount(std::string_view text) { return graphemeClusters(text).size(); }

}  // namespace

const std::vector<SettingsEntry>& SettingsSearchIndex::catalogue() {
  static const std::vector<SettingsEntry> entries = makeCatalogue();
  return entries;
}

void SettingsSearchIndex::setRulePackSource(std::function<std::vector<RulePackSearchInfo>()> source) {
  std::lock_guard lock(sourceLock());
  rulePackSource() = std::move(source);
}

const std::vector<SettingsEntry>& SettingsSearchIndex::rulePackEntries() {
  static const std::vector<SettingsEntry> entries = [] {
    std::function<std::vector<RulePackSearchInfo>()> source;
    {
      std::lock_guard lock(sourceLock());
      source = rulePackSource();
    }
    std::vector<SettingsEntry> out;
    if (source)
      for (const auto& pack : source()) out.push_back(rulePackEntry(pack));
    return out;
  }();
  return entries;
}

SettingsEntry SettingsSearchIndex::rulePackEntry(const RulePackSearchInfo& pack) {
  return {std::string(rulePackPrefix) + pack.id, pack.name, pack.summary, "Rule Store", pack.systemImage,
          rulePackKeywords(pack), SettingsPlatform::all(), -10};
}

std::vector<std::string> SettingsSearchIndex::rulePackKeywords(const RulePackSearchInfo& pack) {
  static const std::vector<std::string_view> kStopWords{"the",  "and",   "a",   "for",     "with",  "to",
                                                        "chat", "calls", "amp", "unblock", "block", "keep"};
  std::vector<std::string> out;
  auto add = [&](std::string keyword) {
    if (std::find(out.begin(), out.end(), keyword) == out.end()) out.push_back(std::move(keyword));
  };
  add(std::string(categoryLabel(pack.category)));
  for (auto& word : letterWords(unicodeLowercased(pack.name))) {
    if (characterCount(word) < 3) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) continue;
    add(std::move(word));
  }
  for (const auto& rule : pack.rules) {
    if (rule.type != RuleType::domainSuffix && rule.type != RuleType::domainKeyword) continue;
    if (!rule.value) continue;
    std::string value = unicodeLowercased(*rule.value);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= value.size()) {
      size_t dot = value.find('.', start);
      if (dot == std::string::npos) dot = value.size();
      if (dot > start) pieces.push_back(value.substr(start, dot - start));
      start = dot + 1;
    }
    if (pieces.empty()) continue;
    std::string label = pieces.size() >= 2 ? pieces[pieces.size() - 2] : pieces[0];
    if (characterCount(label) >= 3) add(std::move(label));
  }
  return out;
}

std::string SettingsSearchIndex::normalizedForSearch(std::string_view text) { return foldedForSearch(text); }

std::optional<std::int64_t> SettingsSearchIndex::score(const SettingsEntry& e, std::string_view q) {
  std::string title = normalizedForSearch(e.title);
  if (title == q) return 1000;
  if (title.starts_with(q)) return 900;
  if (anyWordHasPrefix(title, q)) return 800;

  std::vector<std::string> keywords;
  keywords.reserve(e.keywords.size());
  for (const auto& k : e.keywords) keywords.push_back(normalizedForSearch(k));
  for (const auto& k : keywords) {
    if (k == q) return 700;
    if (k.starts_with(q)) return 600;
    if (anyWordHasPrefix(k, q)) return 500;
  }

  std::string subtitle = normalizedForSearch(e.subtitle);
  if (anyWordHasPrefix(subtitle, q)) return 400;
  if (anyWordHasPrefix(normalizedForSearch(e.section), q)) return 300;
  if (characterCount(q) == 1) return std::nullopt;
  if (contains(title, q)) return 200;
  for (const auto& k : keywords)
    if (contains(k, q)) return 150;
  if (contains(subtitle, q)) return 100;
  return std::nullopt;
}

std::vector<SettingsEntry> SettingsSearchIndex::entriesForPlatform(SettingsPlatform platform) {
  std::vector<SettingsEntry> out;
  for (const auto* list : {&catalogue(), &rulePackEntries()})
    for (const auto& e : *list)
      if (e.platforms.contains(platform)) out.push_back(e);
  return out;
}

std::optional<std::string> SettingsSearchIndex::rulePackID(std::string_view entryID) {
  if (!entryID.starts_with(rulePackPrefix)) return std::nullopt;
  return std::string(entryID.substr(rulePackPrefix.size()));
}

std::vector<SettingsEntry> SettingsSearchIndex::search(std::string_view query, SettingsPlatform platform,
                                                       const std::vector<SettingsEntry>* entries) {
  std::string q = normalizedForSearch(query);
  if (q.empty()) return {};
  std::vector<SettingsEntry> candidates = entries ? *entries : entriesForPlatform(platform);

  struct Scored {
    std::int64_t score;
    const SettingsEntry* entry;
  };
  std::vector<Scored> scored;
  for (const auto& e : candidates) {
    auto s = score(e, q);
    if (!s) continue;
    if (e.id.starts_with(rulePackPrefix)) *s -= 250;
    scored.push_back({*s, &e});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.entry->priority != b.entry->priority) return a.entry->priority > b.entry->priority;
    return a.entry->title < b.entry->title;  // UTF-8 byte order is code-point order
  });
  std::vector<SettingsEntry> out;
  out.reserve(scored.size());
  for (const auto& s : scored) out.push_back(*s.entry);
  return out;
}

}  // namespace vindle
