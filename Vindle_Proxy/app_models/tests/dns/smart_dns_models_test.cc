#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

#include "app_models/dns/resolver_picker_model.h"
#include "app_models/dns/smart_dns_settings_model.h"
#include "app_models/testing/fake_smart_dns.h"

namespace vindle::app {
namespace {

using testing::FakeSmartDns;
using Row = SmartDnsSettingsModel::Row;

std::vector<ResolverEntry> sampleCatalogue() {
  return {{"cloudflare", "Cloudflare's public resolver", "sdns://doh/1.1.1.1"},
          {"quad9-dnscrypt", "Quad9, malware blocking", "sdns://dnscrypt/9.9.9.9"},
          {"adguard-dns", "AdGuard blocks ads", "sdns://dot/94.140.14.14"}};
}

// The picker shown over the sample catalogue, its load answered.
void showSampleCatalogue(FakeSmartDns& dns, ResolverPickerModel& model) {
  dns.catalogueList = sampleCatalogue();
  model.shown();
  dns.runPending();
}

QStringList names(const std::vector<ResolverEntry>& list) {
  QStringList out;
  for (const auto& e : list) out << e.name;
  return out;
}

// -- resolver catalogue picker -----------------------------------------------

TEST(ResolverPicker, LoadsTheCatalogueWithTransportBadgesOnlyForDecodableStamps) {
  FakeSmartDns dns;
  dns.catalogueList = sampleCatalogue();
  dns.custom = {{"sdns://dot/9.9.9.9", "", "sdns://dot/9.9.9.9"}};
  ResolverPickerModel model(dns);
  model.shown();
  EXPECT_FALSE(model.catalogueLoaded());
  dns.runPending();
  ASSERT_TRUE(model.catalogueLoaded());
  EXPECT_EQ(model.transport("cloudflare"), QString("DOH"));
  EXPECT_EQ(model.transport("adguard-dns"), QString("DOT"));
  EXPECT_EQ(model.transport("quad9-dnscrypt"), std::nullopt);
  EXPECT_EQ(model.transport("sdns://dot/9.9.9.9"), QString("DOT"));
}

TEST(ResolverPicker, SearchMatchesNameOrDescriptionCaseInsensitivelyAndUntrimmed) {
  struct Case {
    const char* name;
    QString query;
    QStringList expected;
  } cases[] = {
      {"empty shows all", "", {"cloudflare", "quad9-dnscrypt", "adguard-dns"}},
      {"display name", "ADGUARD", {"adguard-dns"}},
      {"description", "malware", {"quad9-dnscrypt"}},
      {"spaces are literal", "  ", {}},
      {"inner space matches", "s public", {"cloudflare"}},
  };
  for (const auto& c : cases) {
    FakeSmartDns dns;
    ResolverPickerModel model(dns);
    showSampleCatalogue(dns, model);
    model.setSearchText(c.query);
    EXPECT_EQ(names(model.filteredCatalogue()), c.expected) << c.name;
  }
}

TEST(ResolverPicker, ChoosingStoresTheServerTurnsSmartDnsOnAndTellsTheTunnel) {
  FakeSmartDns dns;
  dns.enabledValue = false;
  ResolverPickerModel model(dns);
  showSampleCatalogue(dns, model);
  EXPECT_EQ(model.hintResolver(), QString("Off"));
  ASSERT_TRUE(model.select(sampleCatalogue()[0]));
  EXPECT_EQ(dns.providerValue, "custom");
  EXPECT_EQ(dns.servers, QStringList{"1.1.1.1"});
  EXPECT_EQ(dns.selectedId, "cloudflare");
  EXPECT_TRUE(dns.enabledValue);
  EXPECT_EQ(model.selectedId(), "cloudflare");
  EXPECT_EQ(dns.applies, 1);
  EXPECT_EQ(model.hintResolver(), QString("CLOUDFLARE"));

  // A stamp of a kind with no server string: nothing changes.
  EXPECT_FALSE(model.select(sampleCatalogue()[1]));
  EXPECT_EQ(dns.selectedId, "cloudflare");
  EXPECT_EQ(dns.applies, 1);
}

TEST(ResolverPicker, PerServerModeHandsTheChoiceBackAndStoresNothing) {
  FakeSmartDns dns;
  std::vector<ResolverEntry> handed;
  ResolverPickerModel model(dns, [&](const ResolverEntry& e) { handed.push_back(e); }, QString("adguard-dns"));
  showSampleCatalogue(dns, model);
  EXPECT_EQ(model.selectedId(), "adguard-dns");
  EXPECT_EQ(model.hintResolver(), std::nullopt);
  model.select(sampleCatalogue()[0]);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].name, "cloudflare");
  EXPECT_EQ(dns.providerValue, "cloudflare");
  EXPECT_EQ(dns.selectedId, "");
  EXPECT_EQ(dns.applies, 0);
}

TEST(ResolverPicker, CustomResolverSavedTwiceMovesToTheEndTrimmedAndSelected) {
  FakeSmartDns dns;
  dns.enabledValue = false;
  ResolverPickerModel model(dns);
  for (QString text : {"  https://dns.example/dns-query ", "tls://9.9.9.9", "https://dns.example/dns-query"}) {
    model.openAdd();
    model.setNewCustomInput(text);
    ASSERT_TRUE(model.saveCustomResolver()) << text.toStdString();
    EXPECT_FALSE(model.addOpen());
    EXPECT_TRUE(model.newCustomInput().isEmpty());
  }
  EXPECT_EQ(names(dns.custom), (QStringList{"tls://9.9.9.9", "https://dns.example/dns-query"}));
  EXPECT_EQ(names(model.customResolvers()), names(dns.custom));
  EXPECT_TRUE(dns.custom.back().description.isEmpty());
  EXPECT_EQ(dns.selectedId, "https://dns.example/dns-query");
  EXPECT_EQ(dns.servers, QStringList{"https://dns.example/dns-query"});
  EXPECT_TRUE(dns.enabledValue);
}

TEST(ResolverPicker, BadInputIsRefusedWithTheTextAndNothingStored) {
  for (QString text : {"", "   ", "sdns://not-a-stamp"}) {
    FakeSmartDns dns;
    ResolverPickerModel model(dns);
    model.openAdd();
    model.setNewCustomInput(text);
    EXPECT_FALSE(model.saveCustomResolver());
    ASSERT_TRUE(model.newCustomError().has_value());
    EXPECT_TRUE(model.newCustomError()->contains("sdns://"));
    EXPECT_TRUE(model.addOpen());
    EXPECT_TRUE(dns.custom.empty());
    EXPECT_EQ(dns.applies, 0);
    // Cancel closes and keeps what was typed.
    model.cancelAdd();
    EXPECT_FALSE(model.addOpen());
    EXPECT_EQ(model.newCustomInput(), text);
  }
}

TEST(ResolverPicker, DeletingRemovesByNameAndLeavesTheSelectionInUse) {
  FakeSmartDns dns;
  dns.custom = {{"a", "", "1.1.1.1"}, {"b", "", "2.2.2.2"}, {"c", "", "3.3.3.3"}};
  dns.selectedId = "b";
  ResolverPickerModel model(dns);
  model.deleteCustomResolvers({0, 1, 7});
  EXPECT_EQ(names(dns.custom), QStringList{"c"});
  EXPECT_EQ(names(model.customResolvers()), QStringList{"c"});
  EXPECT_EQ(dns.selectedId, "b");
}

TEST(ResolverPicker, RefreshReportsTheCountOrKeepsTheOldListOnFailure) {
  FakeSmartDns dns;
  dns.custom = {{"sdns://doq/9.9.9.9", "", "sdns://doq/9.9.9.9"}};
  ResolverPickerModel model(dns);
  showSampleCatalogue(dns, model);

  model.refreshCatalogue();
  EXPECT_TRUE(model.refreshing());
  dns.runPending();
  EXPECT_FALSE(model.refreshing());
  EXPECT_EQ(model.refreshMessage(), QString("The resolver list could not be downloaded."));
  EXPECT_EQ(model.catalogue().size(), 3u);

  dns.refreshAnswer = std::vector<ResolverEntry>{{"one", "", "sdns://plain/1.2.3.4"}, {"two", "", "x"}};
  model.refreshCatalogue();
  EXPECT_FALSE(model.refreshMessage().has_value());
  dns.runPending();
  ASSERT_TRUE(model.refreshMessage().has_value());
  EXPECT_TRUE(model.refreshMessage()->contains("2"));
  EXPECT_EQ(names(model.catalogue()), (QStringList{"one", "two"}));
  EXPECT_EQ(model.transport("one"), QString("PLAIN"));
  EXPECT_EQ(model.transport("sdns://doq/9.9.9.9"), QString("DOQ"));
}

TEST(ResolverPicker, TestOutcomesStayPerRowAndTheFirstAnswerClearsTheSpinner) {
  FakeSmartDns dns;
  ResolverPickerModel model(dns);
  model.testResolver({"fast", "", "1.1.1.1"});
  model.testResolver({"slow", "", "slow.example"});
  EXPECT_EQ(model.testingId(), QString("slow"));
  dns.pending.front()();
  dns.pending.pop_front();
  EXPECT_EQ(model.testingId(), std::nullopt);
  dns.runPending();
  ASSERT_TRUE(model.testResult("fast").has_value());
  EXPECT_EQ(SmartDnsSettingsModel::resultText(*model.testResult("fast")), "23 ms");
  EXPECT_EQ(SmartDnsSettingsModel::resultText(*model.testResult("slow")), "Timed out");
  EXPECT_EQ(SmartDnsSettingsModel::resultText({false, "DoH", 0, std::nullopt}), "Failed");
}

TEST(ResolverPicker, ActiveLabelFollowsTheStore) {
  struct Case {
    const char* name;
    bool enabled;
    QString provider;
    QString selected;
    std::optional<QString> expected;
  } cases[] = {
      {"off", false, "cloudflare", "", std::nullopt},
      {"preset", true, "google", "cloudflare", QString("Google")},
      {"custom resolver", true, "custom", "mine", QString("MINE")},
      {"catalogue resolver", true, "custom", "adguard-dns", QString("ADGUARD-DNS")},
      {"no id", true, "custom", "", QString("Custom")},
      {"unknown id", true, "custom", "gone", QString("Custom")},
  };
  for (const auto& c : cases) {
    FakeSmartDns dns;
    dns.enabledValue = c.enabled;
    dns.providerValue = c.provider;
    dns.selectedId = c.selected;
    dns.custom = {{"mine", "", "tls://9.9.9.9"}};
    dns.catalogueList = sampleCatalogue();
    EXPECT_EQ(ResolverPickerModel::activeSmartDNSLabel(dns), c.expected) << c.name;
  }
}

// -- Smart DNS settings ------------------------------------------------------

TEST(SmartDnsSettings, PresetShowsItsServersAndCustomKeepsThemEditable) {
  FakeSmartDns dns;
  SmartDnsSettingsModel model(dns);
  model.shown();
  EXPECT_EQ(model.server(Row::primary), "1.1.1.1");
  EXPECT_EQ(model.server(Row::secondary), "1.0.0.1");
  EXPECT_FALSE(model.isCustom());
  model.setProvider("google");
  EXPECT_EQ(dns.providerValue, "google");
  EXPECT_EQ(model.server(Row::primary), "8.8.8.8");
  model.setProvider("custom");
  EXPECT_EQ(dns.providerValue, "custom");
  EXPECT_TRUE(model.isCustom());
  EXPECT_EQ(model.server(Row::primary), "8.8.8.8");
  EXPECT_EQ(dns.applies, 2);
}

TEST(SmartDnsSettings, ApplyingCustomServers) {
  struct Case {
    const char* name;
    QString primary, secondary;
    QString provider;
    QStringList stored;
  } cases[] = {
      {"both", " tls://9.9.9.9 ", "1.1.1.1", "custom", {"tls://9.9.9.9", "1.1.1.1"}},
      {"secondary only moves up", "", "https://dns.example/dns-query", "custom", {"https://dns.example/dns-query"}},
      {"both empty falls back to Cloudflare", "", "", "cloudflare", {"1.1.1.1", "1.0.0.1"}},
      {"none accepted falls back", "bad", "bad too", "cloudflare", {"1.1.1.1", "1.0.0.1"}},
  };
  for (const auto& c : cases) {
    FakeSmartDns dns;
    dns.providerValue = "custom";
    SmartDnsSettingsModel model(dns);
    model.shown();
    model.setServer(Row::primary, c.primary);
    model.setServer(Row::secondary, c.secondary);
    model.applyCustomServers();
    EXPECT_EQ(dns.providerValue, c.provider) << c.name;
    EXPECT_EQ(dns.servers, c.stored) << c.name;
    EXPECT_EQ(model.provider(), c.provider) << c.name;
    EXPECT_EQ(model.server(Row::primary), c.stored.value(0)) << c.name;
    EXPECT_EQ(model.server(Row::secondary), c.stored.value(1)) << c.name;
  }
}

TEST(SmartDnsSettings, TransportSampleReplacesThePrimaryAndMovesTheCheckmark) {
  FakeSmartDns dns;
  dns.providerValue = "custom";
  dns.servers = {"1.1.1.1", "tls://9.9.9.9"};
  SmartDnsSettingsModel model(dns);
  model.shown();
  EXPECT_TRUE(model.sampleChecked(0));
  model.selectTransportSample(1);
  EXPECT_EQ(dns.servers, (QStringList{"https://1.1.1.1/dns-query", "tls://9.9.9.9"}));
  EXPECT_FALSE(model.sampleChecked(0));
  EXPECT_TRUE(model.sampleChecked(1));
  EXPECT_EQ(model.badge(Row::primary), QString("DOH"));
  model.setServer(Row::primary, "https://1.1.1.1/dns-query ");
  EXPECT_FALSE(model.sampleChecked(1));
}

TEST(SmartDnsSettings, SwitchStoresAndTheLastLiveApplyDecidesTheFooter) {
  FakeSmartDns dns;
  dns.enabledValue = false;
  SmartDnsSettingsModel model(dns);
  model.shown();
  // Stored as off: the active list is empty, and switching on does not refill.
  EXPECT_TRUE(model.server(Row::primary).isEmpty());
  dns.tunnelConnected = true;
  model.setEnabled(true);
  EXPECT_TRUE(dns.enabledValue);
  EXPECT_TRUE(model.server(Row::primary).isEmpty());
  EXPECT_FALSE(model.appliedLive());
  dns.runPending();
  EXPECT_TRUE(model.appliedLive());
  dns.tunnelConnected = false;
  model.setEnabled(false);
  dns.runPending();
  EXPECT_FALSE(model.appliedLive());
  EXPECT_EQ(model.hintResolver(), QString("Off"));
}

// The page says one thing about when a change applies, read from what the
// last change did: never "at once" beside "next connect".
TEST(SmartDnsSettings, TheApplyStatusSaysWhatTheLastChangeDid) {
  struct Case {
    const char* name;
    std::optional<bool> connected;  // none: no change made
    const char* text;
  } cases[] = {
      {"no change yet", std::nullopt,
       "A connected tunnel takes a change at once; otherwise the next connection does."},
      {"taken by the running tunnel", true, "Applied to the running tunnel."},
      {"no tunnel running", false, "Takes effect when the tunnel next connects."},
  };
  for (const auto& c : cases) {
    FakeSmartDns dns;
    SmartDnsSettingsModel model(dns);
    model.shown();
    if (c.connected) {
      dns.tunnelConnected = *c.connected;
      model.setEnabled(!dns.enabledValue);
      dns.runPending();
    }
    const QString text = model.applyStatusText();
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
    EXPECT_FALSE(text.contains(QStringLiteral("at once")) && text.contains(QStringLiteral("next connects")))
        << c.name;
  }
}

TEST(SmartDnsSettings, ServerTestsAreTrimmedAndEditingClearsTheResult) {
  FakeSmartDns dns;
  dns.providerValue = "custom";
  SmartDnsSettingsModel model(dns);
  model.shown();
  model.setServer(Row::secondary, "   ");
  model.runServerTest(Row::secondary);  // only spaces: nothing starts
  EXPECT_TRUE(dns.tested.empty());
  model.setServer(Row::primary, " 9.9.9.9 ");
  model.runServerTest(Row::primary);
  EXPECT_TRUE(model.testing(Row::primary));
  model.runServerTest(Row::primary);  // one at a time
  EXPECT_EQ(dns.tested, std::vector<QString>{"9.9.9.9"});
  dns.runPending();
  ASSERT_TRUE(model.result(Row::primary).has_value());
  model.setServer(Row::primary, "9.9.9.10");
  EXPECT_FALSE(model.result(Row::primary).has_value());
}

TEST(SmartDnsSettings, ActiveResolverTestAndAdblockNote) {
  FakeSmartDns dns;
  SmartDnsSettingsModel model(dns);
  model.testActiveResolver();
  EXPECT_EQ(dns.tested, std::vector<QString>{"1.1.1.1"});
  dns.runPending();
  EXPECT_TRUE(model.activeResult()->success);
  dns.enabledValue = false;
  dns.tested.clear();
  model.testActiveResolver();  // nothing in force: nothing starts
  EXPECT_TRUE(dns.tested.empty());

  EXPECT_FALSE(model.showsAdblockNote());
  dns.providerValue = "adguard";
  EXPECT_FALSE(model.showsAdblockNote());
  dns.adblock = true;
  EXPECT_TRUE(model.showsAdblockNote());
}


// A settings file that refuses every write: each change is said once, the
// screen shows what is stored, and nothing reaches the tunnel.
TEST(SmartDnsSettings, AChangeTheStoreRefusesIsSaidAndTheStoredSettingsStayShown) {
  const struct {
    const char* name;
    std::function<void(SmartDnsSettingsModel&)> change;
  } cases[] = {
      {"switch off", [](SmartDnsSettingsModel& m) { m.setEnabled(false); }},
      {"preset", [](SmartDnsSettingsModel& m) { m.setProvider("google"); }},
      {"custom provider", [](SmartDnsSettingsModel& m) { m.setProvider("custom"); }},
      {"custom servers",
       [](SmartDnsSettingsModel& m) {
         m.setServer(Row::primary, "tls://9.9.9.9");
         m.applyCustomServers();
       }},
      {"transport sample", [](SmartDnsSettingsModel& m) { m.selectTransportSample(1); }},
  };
  for (const auto& c : cases) {
    FakeSmartDns dns;
    SmartDnsSettingsModel model(dns);
    model.shown();
    dns.refuseWrites = true;
    QSignalSpy refused(&model, &SmartDnsSettingsModel::notSaved);
    c.change(model);
    ASSERT_EQ(refused.count(), 1) << c.name;
    EXPECT_TRUE(refused[0][0].toString().contains("could not be saved")) << c.name;
    EXPECT_TRUE(dns.enabledValue) << c.name;
    EXPECT_EQ(dns.providerValue, "cloudflare") << c.name;
    EXPECT_EQ(dns.servers, (QStringList{"1.1.1.1", "1.0.0.1"})) << c.name;
    EXPECT_TRUE(model.enabled()) << c.name;
    EXPECT_EQ(model.provider(), "cloudflare") << c.name;
    EXPECT_EQ(model.server(Row::primary), "1.1.1.1") << c.name;
    EXPECT_EQ(model.server(Row::secondary), "1.0.0.1") << c.name;
    EXPECT_EQ(dns.applies, 0) << c.name;
  }
}

TEST(ResolverPicker, AChoiceTheStoreRefusesIsSaidAndNothingIsShownAsChosen) {
  const struct {
    const char* name;
    std::function<bool(ResolverPickerModel&)> change;  // what the model answered
  } cases[] = {
      {"catalogue entry", [](ResolverPickerModel& m) { return m.select(sampleCatalogue()[0]); }},
      {"own resolver",
       [](ResolverPickerModel& m) {
         m.openAdd();
         m.setNewCustomInput("tls://9.9.9.9");
         const bool saved = m.saveCustomResolver();
         EXPECT_TRUE(m.addOpen());
         EXPECT_EQ(m.newCustomInput(), "tls://9.9.9.9");
         EXPECT_TRUE(m.newCustomError() && m.newCustomError()->contains("could not be saved"));
         return saved;
       }},
      {"deletion",
       [](ResolverPickerModel& m) {
         m.deleteCustomResolvers({0});
         return false;
       }},
  };
  for (const auto& c : cases) {
    FakeSmartDns dns;
    dns.custom = {{"mine", "", "1.2.3.4"}};
    dns.selectedId = "mine";
    ResolverPickerModel model(dns);
    showSampleCatalogue(dns, model);
    dns.refuseWrites = true;
    QSignalSpy refused(&model, &ResolverPickerModel::notSaved);
    EXPECT_FALSE(c.change(model)) << c.name;
    ASSERT_EQ(refused.count(), 1) << c.name;
    EXPECT_EQ(names(dns.custom), QStringList{"mine"}) << c.name;
    EXPECT_EQ(names(model.customResolvers()), QStringList{"mine"}) << c.name;
    EXPECT_EQ(dns.selectedId, "mine") << c.name;
    EXPECT_EQ(model.selectedId(), "mine") << c.name;
    EXPECT_EQ(dns.providerValue, "cloudflare") << c.name;
    EXPECT_EQ(dns.applies, 0) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
