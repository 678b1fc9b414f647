#include "app_models/shield/shield_models.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

#include "app_models/shield/region_suggestion_model.h"
#include "app_models/testing/fake_shield.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

using testing::FakeConnection;
using testing::FakeScheduler;
using testing::FakeServerStore;
using testing::FakeShieldServices;
using testing::FakeStreamingChecker;
using testing::MemoryPreferences;

std::vector<QString> destinations(const ShieldHubModel& hub) {
  std::vector<QString> out;
  for (const auto& s : hub.sections())
    for (const auto& r : s.rows) out.push_back(r.destination);
  return out;
}

const ShieldHubModel::Row* rowFor(const std::vector<ShieldHubModel::Section>& sections, const QString& id) {
  for (const auto& s : sections)
    for (const auto& r : s.rows)
      if (r.destination == id) return &r;
  return nullptr;
}

TEST(ShieldHub, RowsLeadingNowhereAreHidden) {
  FakeShieldServices services;
  ShieldHubModel all(services, [](const QString&) { return true; });
  EXPECT_EQ(destinations(all), (std::vector<QString>{"adBlock", "smartDNS", "ruleStore", "streamingMode",
                                                     "regionalRules", "onDemand", "rewriteSubscriptions", "modules",
                                                     "scriptLibrary"}));
  // Without the rewrite screens the whole last section goes but for scripts;
  // without any of its rows a section is not shown at all.
  ShieldHubModel some(services, [](const QString& id) { return id == "ruleStore" || id == "scriptLibrary"; });
  auto sections = some.sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].title, "Unblock");
  EXPECT_EQ(destinations(some), (std::vector<QString>{"ruleStore", "scriptLibrary"}));
}

TEST(ShieldHub, SubtitlesFollowTheStores) {
  const struct {
    const char* name;
    int packs;
    int records;
    QString packLine;
    QString setLine;
  } cases[] = {
      {"none", 0, 0, "Unblock WhatsApp calls, streaming & blocked apps", "Block in\u2011app ads your rules can\u2019t reach"},
      {"one", 1, 1, "1 pack installed", "1 set installed"},
      {"several", 2, 5, "2 packs installed", "5 sets installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShieldServices services;
    for (int i = 0; i < c.packs; ++i) services.packs.insert(QString::number(i));
    services.rewriteRecords = c.records;
    ShieldHubModel hub(services, [](const QString&) { return true; });
    auto sections = hub.sections();
    EXPECT_EQ(rowFor(sections, "ruleStore")->subtitle, c.packLine);
    EXPECT_EQ(rowFor(sections, "rewriteSubscriptions")->subtitle, c.setLine);
  }
}

// The switches' subtitles read what is in force: on with no list loaded
// (a download that failed) blocks nothing and says so.
TEST(ShieldHub, SwitchSubtitlesSayWhatIsLoaded) {
  struct Case {
    const char* name;
    bool adBlock;
    qint64 adBlockRules;
    bool regional;
    qint64 regionalRules;
    const char* adBlockLine;
    const char* regionalLine;
  } cases[] = {
      {"on, the download failed", true, 0, true, 0, "On \u00b7 no rules loaded yet", "On \u00b7 no rules loaded yet"},
      {"one rule", true, 1, true, 1, "On \u00b7 1 rule", "On \u00b7 1 rule"},
      {"many", true, 48210, true, 12, "On \u00b7 48210 rules", "On \u00b7 12 rules"},
      {"off with a list kept", false, 1200, false, 5, "Off \u2014 ads and trackers load normally",
       "Off \u2014 no per-service lists in use"},
  };
  for (const auto& c : cases) {
    FakeShieldServices services;
    services.adBlock = c.adBlock;
    services.adBlockRules = c.adBlockRules;
    services.regional = c.regional;
    services.regionalRules = c.regionalRules;
    ShieldHubModel hub(services, [](const QString&) { return true; });
    EXPECT_EQ(rowFor(hub.sections(), "adBlock")->subtitle, QString::fromUtf8(c.adBlockLine)) << c.name;
    EXPECT_EQ(rowFor(hub.sections(), "regionalRules")->subtitle, QString::fromUtf8(c.regionalLine)) << c.name;
  }
}

TEST(ShieldHub, FreshInstallCountsBothSwitchesOnAndRefreshSeesChanges) {
  FakeShieldServices services;
  ShieldHubModel hub(services, [](const QString&) { return true; });
  EXPECT_EQ(hub.status(), (ShieldHubModel::Status{true, 0, true, 0, 0}));
  EXPECT_EQ(rowFor(hub.sections(), "adBlock")->subtitle, "On \u00b7 no rules loaded yet");

  services.adBlock = false;
  services.adBlockRules = 1200;
  services.packs = {"a"};
  int changes = 0;
  QObject::connect(&hub, &ShieldHubModel::changed, [&] { ++changes; });
  hub.refreshStatus();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(rowFor(hub.sections(), "adBlock")->subtitle.contains("1200"));
  EXPECT_EQ(rowFor(hub.sections(), "ruleStore")->subtitle, "1 pack installed");
  hub.refreshStatus();  // nothing new: no redraw
  EXPECT_EQ(changes, 1);
}

std::vector<QString> packIDs(const RuleStoreModel::Category& c) {
  std::vector<QString> out;
  for (const auto& p : c.packs) out.push_back(p.id);
  return out;
}

TEST(RuleStore, RecommendationByLocaleRegion) {
  const struct {
    const char* name;
    std::optional<QString> region;
    QString recommended;  // empty: none
    QString title;
  } cases[] = {
      {"Türkiye", QString("TR"), "region-tr-direct", "Recommended for T\u00fcrkiye"},
      {"lower-case code", QString("tr"), "region-tr-direct", "Recommended for T\u00fcrkiye"},
      {"Germany", QString("DE"), "", ""},
      {"no region", std::nullopt, "", ""},
  };
  auto countListed = [](const RuleStoreModel& model) {
    int listed = 0;
    for (const auto& category : model.categories()) listed += int(category.packs.size());
    return listed;
  };
  FakeShieldServices none;
  const int all = countListed(RuleStoreModel(none, std::nullopt));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShieldServices services;
    RuleStoreModel model(services, c.region);
    auto pack = model.recommendedPack();
    EXPECT_EQ(pack ? pack->id : QString(), c.recommended);
    EXPECT_EQ(model.recommendationTitle(), c.title);
    // The recommended pack is listed once, in its own section; the regional
    // section keeps the other countries' packs.
    EXPECT_EQ(countListed(model) + (pack ? 1 : 0), all);
    bool regionalSection = false;
    for (const auto& category : model.categories()) {
      auto ids = packIDs(category);
      const bool hasTurkish = std::find(ids.begin(), ids.end(), QString("region-tr-direct")) != ids.end();
      if (category.title == "Regional Routing") {
        regionalSection = true;
        EXPECT_EQ(hasTurkish, c.recommended.isEmpty());
        EXPECT_NE(std::find(ids.begin(), ids.end(), QString("region-ir-direct")), ids.end());
      }
    }
    EXPECT_TRUE(regionalSection);
  }
}

TEST(RuleStore, ToggleFollowsTheStoredSet) {
  FakeShieldServices services;
  RuleStoreModel model(services, std::nullopt);
  EXPECT_TRUE(model.togglePack("unblock-whatsapp"));
  EXPECT_TRUE(model.isInstalled("unblock-whatsapp"));
  EXPECT_EQ(services.packs, (std::set<QString>{"unblock-whatsapp"}));
  EXPECT_FALSE(model.togglePack("unblock-whatsapp"));
  EXPECT_FALSE(model.isInstalled("unblock-whatsapp"));
  // Installed in another screen: shown once the screen comes back.
  services.packs.insert("region-ir-direct");
  EXPECT_FALSE(model.isInstalled("region-ir-direct"));
  model.reload();
  EXPECT_TRUE(model.isInstalled("region-ir-direct"));
}

TEST(RuleStore, APackNamedByTheOpenerIsMarkedOnlyWhenListed) {
  struct Case {
    const char* name;
    std::optional<QString> region;
    std::optional<QString> focus;
    std::optional<QString> marked;
  } cases[] = {
      {"a listed pack", std::nullopt, QStringLiteral("unblock-whatsapp"), QStringLiteral("unblock-whatsapp")},
      {"the recommended pack", QStringLiteral("TR"), QStringLiteral("region-tr-direct"),
       QStringLiteral("region-tr-direct")},
      {"no pack has the id", std::nullopt, QStringLiteral("no-such-pack"), std::nullopt},
      {"opened from the hub", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeShieldServices services;
    RuleStoreModel model(services, c.region, c.focus);
    QSignalSpy changes(&model, &RuleStoreModel::changed);
    EXPECT_FALSE(model.highlighted()) << c.name << ": nothing before the screen shows";
    model.revealFocus();
    EXPECT_EQ(model.highlighted(), c.marked) << c.name;
    EXPECT_EQ(changes.count(), c.marked ? 1 : 0) << c.name;
    model.reload();
    EXPECT_EQ(model.highlighted(), c.marked) << c.name << ": the mark stays";
  }
}

// The streaming screen's stores, its capsule timers on a fake clock.
class StreamingMode : public ::testing::Test {
 protected:
  FakeShieldServices services;
  FakeServerStore servers;
  FakeScheduler clock;
};

TEST_F(StreamingMode, CapsuleTimersOnAFakeClock) {
  StreamingModeModel model(services, servers, clock);
  model.toggle("netflix");
  EXPECT_EQ(model.toast(), "Netflix routed through your proxy");
  clock.advance(1000);
  model.toggle("bbc");  // replaces the first message at once
  EXPECT_EQ(model.toast(), "BBC iPlayer routed through your proxy");
  clock.advance(1300);  // the first message's timer is due: it leaves the newer one
  EXPECT_EQ(model.toast(), "BBC iPlayer routed through your proxy");
  clock.advance(899);
  EXPECT_TRUE(model.toast().has_value());
  clock.advance(1);  // 2.2 s after its own toggle
  EXPECT_FALSE(model.toast().has_value());

  // The same text again: the older timer hides the newer message.
  model.toggle("netflix");
  EXPECT_EQ(model.toast(), "Netflix removed");
  clock.advance(1000);
  model.toggle("netflix");
  model.toggle("netflix");
  EXPECT_EQ(model.toast(), "Netflix removed");
  clock.advance(1200);
  EXPECT_FALSE(model.toast().has_value());
  EXPECT_EQ(services.presets, (std::set<QString>{"bbc"}));
}

TEST_F(StreamingMode, LeavingTheScreenCancelsItsCapsuleTimers) {
  {
    StreamingModeModel model(services, servers, clock);
    model.toggle("netflix");
    model.toggle("bbc");
    EXPECT_EQ(clock.pending(), 2u);
  }
  EXPECT_EQ(clock.pending(), 0u);
  clock.advance(5000);  // nothing left to run on the gone model
}

TEST_F(StreamingMode, ApplyingSelectsAServerOfTheRecommendedCountry) {
  ProxyServer tokyo;
  tokyo.id = Uuid::random();
  tokyo.name = "\U0001F1EF\U0001F1F5 | Tokyo";
  ProxyServer london = tokyo;
  london.id = Uuid::random();
  london.name = "\U0001F1EC\U0001F1E7 | London";
  servers.list = {tokyo, london};
  StreamingModeModel model(services, servers, clock);
  model.toggle("bbc");
  EXPECT_EQ(model.toast(), "BBC iPlayer on \u00b7 node: London");
  EXPECT_EQ(servers.defaultId, london.id);
  EXPECT_TRUE(model.isApplied("bbc"));
  model.toggle("netflix");  // no US server
  EXPECT_EQ(model.toast(), "Netflix routed through your proxy");
  EXPECT_EQ(servers.defaultId, london.id);
  // Applied elsewhere: shown once the screen comes back.
  services.presets.insert("disney");
  model.reload();
  EXPECT_TRUE(model.isApplied("disney"));
}

TEST(StreamingCheck, RunsOnlyConnectedAndShowsTheOutcome) {
  FakeStreamingChecker checker;
  FakeConnection connection;
  StreamingCheckModel model(checker, connection);
  EXPECT_FALSE(model.canRun());
  connection.publish(ConnectionStatus::connected);
  EXPECT_TRUE(model.canRun());
  model.run();
  EXPECT_TRUE(model.isRunning());
  EXPECT_FALSE(model.canRun());
  model.run();  // one run at a time
  EXPECT_EQ(checker.runs, 1);
  checker.answer({});
  EXPECT_TRUE(model.showsNoResults());
  model.run();
  EXPECT_FALSE(model.showsNoResults());  // a second run clears the line at once
  connection.publish(ConnectionStatus::disconnected);  // a started run still ends
  checker.answer({{"netflix", StreamingStatus::available, QString("DE")}});
  ASSERT_EQ(model.results().size(), 1u);
  EXPECT_FALSE(model.isRunning());
}

TEST(StreamingCheck, Rows) {
  const struct {
    StreamingResult result;
    QString name, symbol, region, label;
  } cases[] = {
      {{"netflix", StreamingStatus::available, QString("DE")}, "Netflix", "", "Region: DE", "Works"},
      {{"bbc", StreamingStatus::unavailable, std::nullopt}, "BBC iPlayer", "", "", "Not in region"},
      {{"disney", StreamingStatus::blocked, std::nullopt}, "Disney+", "", "", "Blocked"},
      {{"hbo", StreamingStatus::inconclusive, std::nullopt}, "hbo", "tv", "", "Couldn\u2019t tell"},
  };
  for (const auto& c : cases) {
    auto row = StreamingCheckModel::row(c.result);
    EXPECT_EQ(row.name, c.name);
    if (!c.symbol.isEmpty()) {
      EXPECT_EQ(row.symbol, c.symbol);
    }
    EXPECT_EQ(row.regionLine, c.region);
    EXPECT_EQ(row.statusLabel, c.label);
  }
}

TEST(RegionalRules, SwitchesAndPoliciesAreStoredFromTheRows) {
  FakeShieldServices services;
  services.policies = {{"telegram", "Custom"}};
  RegionalRulesModel model(services);
  EXPECT_TRUE(model.services().empty());  // filled when the screen comes on screen
  model.reload();
  ASSERT_EQ(model.services().size(), 3u);
  EXPECT_EQ(model.services()[1].policy, "Custom");
  model.setServiceEnabled(2, true);
  EXPECT_EQ(services.enabledServices, (QStringList{"openai", "telegram", "copilot"}));
  model.setServiceEnabled(0, false);
  model.setServiceEnabled(1, false);
  model.setServiceEnabled(2, false);
  EXPECT_TRUE(services.enabledServices.isEmpty());
  model.setPolicy(2, "Reject");  // a row that is off still stores, and the map holds every row
  EXPECT_EQ(services.policies, (std::map<QString, QString>{{"openai", "Proxy"}, {"telegram", "Custom"},
                                                           {"copilot", "Reject"}}));
  model.setEnabled(false);
  EXPECT_FALSE(services.regional);
  EXPECT_EQ(services.policies.size(), 3u);  // the choices stay stored
}

TEST(RegionalRules, UpdateResultLines) {
  const struct {
    const char* name;
    RegionalFetch fetch;
    QString line;
  } cases[] = {
      {"success", {true, 120, {}, {}}, "Fetched 120 rules."},
      {"nothing enabled", {true, 0, {}, {}}, "Fetched 0 rules."},
      {"one refused", {true, 40, {"Telegram"}, {}}, "Failed to fetch rules for Telegram."},
      {"switched off", {false, 0, {}, {}}, "Regional rules are off."},
      {"whole fetch", {true, 0, {}, "The list address is not a valid HTTPS address."},
       "The list address is not a valid HTTPS address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShieldServices services;
    RegionalRulesModel model(services);
    model.updateNow();
    EXPECT_TRUE(model.isUpdating());
    model.updateNow();  // at most one fetch
    services.answerFetch(c.fetch);
    EXPECT_FALSE(model.isUpdating());
    EXPECT_EQ(model.updateResult(), c.line);
  }
}

TEST(ShieldScreens, ARunOutlivingItsScreenIsDropped) {
  FakeShieldServices services;
  FakeStreamingChecker checker;
  FakeConnection connection;
  connection.publish(ConnectionStatus::connected);
  {
    RegionalRulesModel regional(services);
    regional.updateNow();
    StreamingCheckModel check(checker, connection);
    check.run();
  }
  services.answerFetch({true, 3, {}, {}});
  checker.answer({{"netflix", StreamingStatus::available, std::nullopt}});
}

TEST(RegionalRules, CustomSourcesGetFreshIdentifiers) {
  FakeShieldServices services;
  RegionalRulesModel model(services);
  EXPECT_FALSE(model.addCustomSource("https://lists.example/a.list"));
  EXPECT_FALSE(model.addCustomSource("HTTPS://lists.example/a.list"));
  ASSERT_EQ(services.urls.size(), 2u);
  for (const auto& [id, url] : services.urls) {
    EXPECT_TRUE(id.startsWith("custom-"));
    EXPECT_EQ(id.size(), 15);
    EXPECT_EQ(url.toLower(), "https://lists.example/a.list");
    EXPECT_TRUE(services.enabledServices.contains(id));
  }
  for (const char* refused : {"", "http://lists.example/a.list", "ftp://lists.example/a.list", "https://"}) {
    EXPECT_TRUE(model.addCustomSource(refused)) << refused;
  }
  EXPECT_EQ(services.urls.size(), 2u);
  EXPECT_EQ(services.enabledServices.size(), 4);
}

TEST(RegionSuggestion, DismissedIdsParse) {
  EXPECT_EQ(RegionSuggestionModel::parseDismissed(",,a,"), (std::set<QString>{"a"}));
  EXPECT_EQ(RegionSuggestionModel::parseDismissed(""), (std::set<QString>{}));
  EXPECT_EQ(RegionSuggestionModel::parseDismissed("a,b"), (std::set<QString>{"a", "b"}));
}

RegionSource fixed(std::optional<QString> zone, std::optional<QString> locale) {
  return {[zone] { return zone; }, [locale] { return locale; }};
}

TEST(RegionSuggestion, OfferByCountry) {
  const struct {
    const char* name;
    RegionSource region;
    bool adBlockStored;
    bool dns;
    QString dismissed;
    QString offer;  // empty: none
  } cases[] = {
      {"time zone wins over locale", fixed(QString("IR"), QString("DE")), true, false, "", "region-ir-direct"},
      {"locale when the zone has no country", fixed(std::nullopt, QString("TR")), true, false, "", "region-tr-direct"},
      {"no country: features only", fixed(std::nullopt, std::nullopt), true, false, "", "feature-encrypted-dns"},
      {"Germany has no pack", fixed(std::nullopt, QString("DE")), true, false, "", "feature-encrypted-dns"},
      {"dismissed pack", fixed(QString("TR"), std::nullopt), true, false, ",,region-tr-direct,",
       "feature-encrypted-dns"},
      {"everything handled", fixed(std::nullopt, std::nullopt), true, true, "", ""},
      {"DNS dismissed", fixed(std::nullopt, std::nullopt), true, false, "feature-encrypted-dns", ""},
      {"China offers the calls pack", fixed(QString("CN"), std::nullopt), true, true, "", "unblock-whatsapp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShieldServices services;
    if (c.adBlockStored) services.adBlock = false;
    services.encryptedDNS = c.dns;
    MemoryPreferences prefs;
    if (!c.dismissed.isEmpty()) prefs.setString(RegionSuggestionModel::kDismissedKey, c.dismissed);
    RegionSuggestionModel model(services, prefs, c.region);
    auto offer = model.offer();
    EXPECT_EQ(offer ? offer->id : QString(), c.offer);
  }
}

TEST(RegionSuggestion, TimeZoneOfTheSystem) {
  const QByteArray saved = qgetenv("TZ");
  qputenv("TZ", "Asia/Tehran");
  FakeShieldServices services;
  MemoryPreferences prefs;
  RegionSuggestionModel model(services, prefs, RegionSource::system());
  auto offer = model.offer();
  if (saved.isNull()) qunsetenv("TZ");
  else qputenv("TZ", saved);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->id, "region-ir-direct");
  EXPECT_TRUE(offer->isPack);
}

TEST(RegionSuggestion, AcceptAndDismiss) {
  FakeShieldServices services;
  MemoryPreferences prefs;
  RegionSuggestionModel model(services, prefs, fixed(QString("TR"), std::nullopt));
  auto pack = model.offer();
  ASSERT_TRUE(pack);
  EXPECT_TRUE(model.cardSubtitle(*pack).startsWith("Suggested for "));
  EXPECT_TRUE(model.acceptDescription(*pack).startsWith(QString("Adds %1 routing rules").arg(pack->ruleCount)));
  model.accept(*pack);
  EXPECT_TRUE(services.packs.count("region-tr-direct"));
  EXPECT_FALSE(prefs.string(RegionSuggestionModel::kDismissedKey));  // accepted, not dismissed
  // Ad blocking was never chosen (reads as on): the DNS feature comes next.
  auto dns = model.offer();
  ASSERT_TRUE(dns);
  EXPECT_EQ(dns->id, "feature-encrypted-dns");
  model.dismissForever(dns->id);
  model.dismissForever(dns->id);
  EXPECT_EQ(prefs.string(RegionSuggestionModel::kDismissedKey), "feature-encrypted-dns");
  EXPECT_FALSE(model.offer());
  prefs.setString(RegionSuggestionModel::kDismissedKey, "");
  auto again = model.offer();
  ASSERT_TRUE(again);
  model.accept(*again);
  EXPECT_TRUE(services.encryptedDNS);
  EXPECT_FALSE(model.offer());
}

// Everything the Shield screens store, as one text to compare.
QString storedState(const FakeShieldServices& s) {
  QStringList parts;
  for (const auto& id : s.packs) parts << "pack:" + id;
  for (const auto& id : s.presets) parts << "preset:" + id;
  parts << QString("regional:%1").arg(s.regional) << "services:" + s.enabledServices.join(',');
  for (const auto& [k, v] : s.policies) parts << "policy:" + k + "=" + v;
  for (const auto& [k, v] : s.urls) parts << "url:" + k + "=" + v;
  parts << QString("adblock:%1").arg(s.adBlock ? int(*s.adBlock) : -1) << QString("dns:%1").arg(s.encryptedDNS);
  return parts.join(' ');
}

// A store that refuses every write: each screen says so once in its own
// manner, shows what is stored, and the stores are as they were.
TEST(ShieldScreens, AChangeTheStoreRefusesIsToldAndChangesNothing) {
  const struct {
    const char* name;
    std::function<std::optional<QString>(FakeShieldServices&)> change;
  } cases[] = {
      {"rule pack install",
       [](FakeShieldServices& s) -> std::optional<QString> {
         RuleStoreModel model(s, std::nullopt);
         QSignalSpy told(&model, &RuleStoreModel::notSaved);
         EXPECT_FALSE(model.togglePack("unblock-whatsapp"));
         EXPECT_FALSE(model.isInstalled("unblock-whatsapp"));
         if (told.count() != 1) return std::nullopt;
         return told[0][0].toString();
       }},
      {"rule pack removal",
       [](FakeShieldServices& s) -> std::optional<QString> {
         RuleStoreModel model(s, std::nullopt);
         QSignalSpy told(&model, &RuleStoreModel::notSaved);
         EXPECT_TRUE(model.togglePack("region-ir-direct"));
         EXPECT_TRUE(model.isInstalled("region-ir-direct"));
         if (told.count() != 1) return std::nullopt;
         return told[0][0].toString();
       }},
      {"regional switch",
       [](FakeShieldServices& s) -> std::optional<QString> {
         RegionalRulesModel model(s);
         QSignalSpy told(&model, &RegionalRulesModel::notSaved);
         model.setEnabled(false);
         EXPECT_TRUE(model.isEnabled());
         if (told.count() != 1) return std::nullopt;
         return told[0][0].toString();
       }},
      {"regional service",
       [](FakeShieldServices& s) -> std::optional<QString> {
         RegionalRulesModel model(s);
         model.reload();
         QSignalSpy told(&model, &RegionalRulesModel::notSaved);
         model.setServiceEnabled(2, true);
         EXPECT_FALSE(model.services()[2].enabled);
         if (told.count() != 1) return std::nullopt;
         return told[0][0].toString();
       }},
      {"regional policy",
       [](FakeShieldServices& s) -> std::optional<QString> {
         RegionalRulesModel model(s);
         model.reload();
         QSignalSpy told(&model, &RegionalRulesModel::notSaved);
         model.setPolicy(0, "Reject");
         EXPECT_EQ(model.services()[0].policy, "Proxy");
         if (told.count() != 1) return std::nullopt;
         return told[0][0].toString();
       }},
      {"regional source",
       [](FakeShieldServices& s) { return RegionalRulesModel(s).addCustomSource("https://lists.example/a"); }},
      {"suggested pack",
       [](FakeShieldServices& s) {
         MemoryPreferences prefs;
         RegionSuggestionModel model(s, prefs, fixed(QString("TR"), std::nullopt));
         auto offer = model.offer();
         EXPECT_TRUE(offer && offer->isPack);
         return offer ? model.accept(*offer) : std::nullopt;
       }},
      {"suggested encrypted DNS",
       [](FakeShieldServices& s) {
         MemoryPreferences prefs;
         RegionSuggestionModel model(s, prefs, fixed(std::nullopt, std::nullopt));
         auto offer = model.offer();
         EXPECT_TRUE(offer && !offer->isPack);
         return offer ? model.accept(*offer) : std::nullopt;
       }},
      {"streaming preset",
       [](FakeShieldServices& s) -> std::optional<QString> {
         FakeServerStore servers;
         FakeScheduler clock;
         StreamingModeModel model(s, servers, clock);
         model.toggle("netflix");
         EXPECT_FALSE(model.isApplied("netflix"));
         return model.toast();
       }},
  };
  for (const auto& c : cases) {
    FakeShieldServices services;
    services.packs = {"region-ir-direct"};
    const QString before = storedState(services);
    services.refuseWrites = true;
    const std::optional<QString> told = c.change(services);
    ASSERT_TRUE(told) << c.name;
    EXPECT_TRUE(told->contains("could not be")) << c.name << ": " << told->toStdString();
    EXPECT_EQ(storedState(services), before) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
