#include "model/settings_search.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

using Index = SettingsSearchIndex;

std::vector<std::string> ids(const std::vector<SettingsEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

std::optional<std::int64_t> scoreOf(const char* id, std::string_view query) {
  for (const auto& e : Index::catalogue())
    if (e.id == id) return Index::score(e, Index::normalizedForSearch(query));
  ADD_FAILURE() << "no entry " << id;
  return std::nullopt;
}

RulePackSearchInfo pack(const char* id, const char* name, RulePackCategory category = RulePackCategory::privacy,
                        std::vector<RoutingRule> rules = {}) {
  return {id, name, "A pack", "shield", category, std::move(rules)};
}

TEST(SettingsSearchTest, CatalogueShape) {
  const auto& c = Index::catalogue();
  ASSERT_EQ(c.size(), 30u);
  EXPECT_EQ(c.front().id, "subscriptions");
  EXPECT_EQ(c.front().priority, 10);
  EXPECT_EQ(c.back().id, "acknowledgements");
  auto forMac = ids(Index::entriesForPlatform(SettingsPlatform::macOS()));
  EXPECT_EQ(std::count(forMac.begin(), forMac.end(), "webExport"), 0);
  EXPECT_EQ(std::count(forMac.begin(), forMac.end(), "pasteLink"), 1);
  EXPECT_EQ(std::count(forMac.begin(), forMac.end(), "appearance"), 1);
  EXPECT_EQ(forMac.size(), 29u + Index::rulePackEntries().size());
}

TEST(SettingsSearchTest, Ranking) {
  EXPECT_TRUE(Index::search(" \n\t ", SettingsPlatform::macOS()).empty());

  auto dns = Index::search("dns", SettingsPlatform::macOS());
  ASSERT_FALSE(dns.empty());
  EXPECT_EQ(dns.front().id, "smartDNS");
  EXPECT_EQ(scoreOf("smartDNS", "dns"), 800);

  struct Case {
    const char* id;
    const char* query;
    std::optional<std::int64_t> score;
  };
  const Case cases[] = {
      {"smartDNS", "  ENCRYPTED DNS \n", 1000},
      {"smartDNS", "\xC3\xA9ncrypted", 900},  // diacritics folded
      {"appearance", "dark mode", 700},
      {"appearance", "dark", 600},
      {"modules", "decryption", 500},   // a word of "https decryption"
      {"ruleStore", "whats", 600},      // keyword prefix
      {"privacyDashboard", "why", 400},  // subtitle word
      {"smartDNS", "blocking", 300},    // section word
      {"rewriteSubscriptions", "x", std::nullopt},  // one character: prefixes only
      {"rewriteSubscriptions", "ultx", 150},
      {"streamingTest", "ream", 200},
      {"icloudSync", "ull", 100},       // "Push / pull" is a substring of the subtitle only
      {"statistics", "logs", 300},
  };
  for (const auto& c : cases) EXPECT_EQ(scoreOf(c.id, c.query), c.score) << c.id << " / " << c.query;

  // Among equal scores priority wins, then the title.
  auto clash = ids(Index::search("clash", SettingsPlatform::macOS()));
  ASSERT_GE(clash.size(), 2u);
  EXPECT_EQ(clash[0], "subscriptions");
  EXPECT_EQ(clash[1], "ruleSubscriptions");
  auto data = Index::search("data", SettingsPlatform::all());
  // Title prefix (900), title word (800), then equal keywords (700) in title order.
  ASSERT_GE(data.size(), 4u);
  EXPECT_EQ(data[0].id, "dataInsights");
  EXPECT_EQ(ids(data)[1], "geoipDatabase");
  EXPECT_EQ(ids(data)[2], "privacyTransparency");
  EXPECT_EQ(ids(data)[3], "statistics");
}

TEST(SettingsSearchTest, RulePackEntriesRankBelowTheCatalogue) {
  std::vector<SettingsEntry> entries = Index::catalogue();
  entries.push_back(Index::rulePackEntry(pack("trac", "Trac")));
  entries.push_back(Index::rulePackEntry(pack("ping-pack", "Ping")));

  auto ping = Index::search("ping", SettingsPlatform::macOS(), &entries);
  ASSERT_GE(ping.size(), 2u);
  EXPECT_EQ(ping[0].id, "ping");            // 1000
  EXPECT_EQ(ping[1].id, "rulePack:ping-pack");  // 750

  auto trac = ids(Index::search("trac", SettingsPlatform::macOS(), &entries));
  // 750, above the keyword prefixes of "tracker" and "tracking" (600), which
  // sort by title in code-point order ("&" before "D").
  EXPECT_EQ(trac, (std::vector<std::string>{"rulePack:trac", "adBlock", "privacyTransparency", "privacyDashboard"}));

  // A given list is searched without the platform filter.
  std::vector<SettingsEntry> tvOnly{Index::catalogue()[20]};
  EXPECT_EQ(ids(Index::search("export", SettingsPlatform::macOS(), &tvOnly)),
            std::vector<std::string>{"webExport"});
}

TEST(SettingsSearchTest, RulePackIDAndKeywords) {
  EXPECT_EQ(Index::rulePackID("rulePack:unblock-whatsapp"), "unblock-whatsapp");
  EXPECT_EQ(Index::rulePackID("rulepack:unblock-whatsapp"), std::nullopt);
  EXPECT_EQ(Index::rulePackID("subscriptions"), std::nullopt);

  auto p = pack("trackers", "Block Trackers & Analytics", RulePackCategory::privacy,
                {{RuleType::domainSuffix, "netflix.com", RulePolicy::Kind::proxy, false},
                 {RuleType::domainKeyword, "whatsapp", RulePolicy::Kind::proxy, false},
                 {RuleType::domainSuffix, "co.uk", RulePolicy::Kind::proxy, false},
                 {RuleType::domain, "example.org", RulePolicy::Kind::proxy, false}});
  auto keywords = Index::rulePackKeywords(p);
  EXPECT_EQ(keywords, (std::vector<std::string>{"Privacy & Ad Block", "trackers", "analytics", "netflix", "whatsapp"}));

  SettingsEntry e = Index::rulePackEntry(p);
  EXPECT_EQ(e.id, "rulePack:trackers");
  EXPECT_EQ(e.section, "Rule Store");
  EXPECT_EQ(e.priority, -10);
  EXPECT_EQ(e.platforms, SettingsPlatform::all());
  EXPECT_EQ(Index::rulePackKeywords(pack("m", "Calls 4 Chat", RulePackCategory::messaging)),
            std::vector<std::string>{"Calls & Messaging"});
}

TEST(SettingsPlatformTest, SetOperations) {
  auto both = SettingsPlatform::iOS().unionWith(SettingsPlatform::macOS());
  EXPECT_EQ(both, SettingsPlatform::iOSAndMacOS());
  EXPECT_TRUE(SettingsPlatform::all().contains(both));
  EXPECT_TRUE(SettingsPlatform::macOS().isSubset(both));
  EXPECT_TRUE(SettingsPlatform::tvOS().intersection(both).isEmpty());
}

}  // namespace
}  // namespace vindle
