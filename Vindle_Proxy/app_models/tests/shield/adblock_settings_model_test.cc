#include "app_models/shield/adblock_settings_model.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

#include "app_models/testing/fake_adblock.h"

namespace vindle::app {
namespace {

using testing::FakeAdBlockStore;

const QString kStandard = QString::fromLatin1(FakeAdBlockStore::kStandard);
const QString kOwn = QStringLiteral("https://my.example/list.txt");

QString listOf(const AdBlockSettingsModel& model, const QString& key) {
  for (const auto& p : model.presets()) {
    if (p.key == key) return p.url;
  }
  return {};
}

TEST(AdBlockSettings, FirstRunAndStoredEmptyEndpoint) {
  FakeAdBlockStore store;
  AdBlockSettingsModel model(store);
  EXPECT_TRUE(model.isEnabled());
  EXPECT_EQ(model.preset(), "standard");
  EXPECT_EQ(model.endpoint(), kStandard);  // an empty stored endpoint shows the standard list
  EXPECT_TRUE(model.autoUpdate());
  EXPECT_EQ(model.updateFrequency(), 24);
  EXPECT_FALSE(model.isUpdating());
  EXPECT_FALSE(model.result());
  QStringList keys;
  for (const auto& p : model.presets()) {
    keys << p.key;
    if (p.key != "custom") {
      EXPECT_TRUE(p.url.startsWith("https://")) << p.key.toStdString();
    }
  }
  EXPECT_EQ(keys, (QStringList{"standard", "strict", "whitelist", "custom"}));
}

TEST(AdBlockSettings, ChoosingPresets) {
  const struct {
    const char* name;
    QString field;  // the field's text before the choice
    QString key;
    bool asks;
    QString fieldAfter;  // empty: the chosen preset's list
  } cases[] = {
      {"preset over preset", kStandard, "strict", false, {}},
      {"preset over empty field", "", "whitelist", false, {}},
      {"same preset again", kStandard, "standard", false, {}},
      {"preset over own address", kOwn, "standard", true, kOwn},
      {"custom keeps a preset's list", kStandard, "custom", false, kStandard},
      {"custom keeps own address", kOwn, "custom", false, kOwn},
  };
  for (const auto& c : cases) {
    FakeAdBlockStore store;
    AdBlockSettingsModel model(store);
    model.editEndpoint(c.field);
    store.endpointValue = QStringLiteral("unchanged");
    model.choosePreset(c.key);
    const QString expected = c.fieldAfter.isEmpty() ? listOf(model, c.key) : c.fieldAfter;
    EXPECT_EQ(model.endpoint(), expected) << c.name;
    EXPECT_EQ(model.isConfirmingPreset(), c.asks) << c.name;
    EXPECT_EQ(store.presetValue, c.key) << c.name;  // stored also while the question waits
    EXPECT_EQ(store.endpointValue, c.asks || c.key == "custom" ? "unchanged" : expected) << c.name;
  }
}

TEST(AdBlockSettings, ReplaceOrCancelOwnAddress) {
  for (bool replace : {true, false}) {
    FakeAdBlockStore store;
    AdBlockSettingsModel model(store);
    model.editEndpoint(kOwn);
    model.commitEndpoint();
    model.choosePreset("standard");
    ASSERT_TRUE(model.isConfirmingPreset());
    if (replace) model.applyPendingPreset();
    else model.cancelPendingPreset();
    EXPECT_FALSE(model.isConfirmingPreset());
    EXPECT_EQ(model.endpoint(), replace ? kStandard : kOwn);
    EXPECT_EQ(store.endpointValue, replace ? kStandard : kOwn);
    EXPECT_EQ(model.preset(), replace ? "standard" : "custom");
    EXPECT_EQ(store.presetValue, replace ? "standard" : "custom");
  }
}

TEST(AdBlockSettings, TypingTurnsPickerToCustom) {
  const struct {
    QString typed;
    QString preset;
  } cases[] = {
      {kStandard + "x", "custom"}, {"", "custom"}, {kOwn, "custom"}, {kStandard, "strict"},
  };
  for (const auto& c : cases) {
    FakeAdBlockStore store;
    AdBlockSettingsModel model(store);
    model.choosePreset("strict");
    const QString stored = store.endpointValue;
    model.editEndpoint(c.typed);
    EXPECT_EQ(model.preset(), c.preset) << c.typed.toStdString();
    EXPECT_EQ(store.presetValue, c.preset) << c.typed.toStdString();
    EXPECT_EQ(store.endpointValue, stored);  // typing stores no address
    model.commitEndpoint();
    EXPECT_EQ(store.endpointValue, c.typed);
  }
}

// Only https lists are fetched; a refused address is stored all the same.
TEST(AdBlockSettings, UpdateRefusesAnythingButHttps) {
  const struct {
    QString field;
    bool fetched;
  } cases[] = {
      {"https://lists.example/a.txt", true}, {"HTTPS://lists.example/a.txt", true},
      {"http://lists.example/a.txt", false}, {"lists.example/a.txt", false},
      {"", false},                           {" https://lists.example/a.txt", false},
      {"file:///etc/passwd", false},         {"https://", false},
      {"ftp://lists.example/a.txt", false},
  };
  for (const auto& c : cases) {
    FakeAdBlockStore store;
    AdBlockSettingsModel model(store);
    model.editEndpoint(c.field);
    model.updateNow();
    EXPECT_EQ(store.endpointValue, c.field);
    EXPECT_EQ(store.refreshed, c.fetched ? QStringList{c.field} : QStringList{}) << c.field.toStdString();
    EXPECT_EQ(model.isUpdating(), c.fetched);
    ASSERT_EQ(model.result().has_value(), !c.fetched) << c.field.toStdString();
    if (!c.fetched) {
      EXPECT_FALSE(model.result()->success);
      EXPECT_EQ(model.result()->message, "Enter a valid HTTPS address for the block list.");
    }
  }
}

TEST(AdBlockSettings, RefreshOutcomes) {
  const struct {
    const char* name;
    AdBlockSettingsStore::Refresh outcome;
    bool success;
    QString message;
  } cases[] = {
      {"compiled", {1234, {}, {}}, true, "Updated: 1234 domains blocked."},
      {"failed with seed list", {{}, "The server could not be reached.", 50}, false,
       "Using the built-in list (50 domains). The server could not be reached."},
      {"failed without seed list", {{}, "The list holds no rules.", {}}, false, "The list holds no rules."},
  };
  for (const auto& c : cases) {
    FakeAdBlockStore store;
    AdBlockSettingsModel model(store);
    model.updateNow();
    ASSERT_TRUE(model.isUpdating()) << c.name;
    EXPECT_FALSE(model.result());
    store.answer(c.outcome);
    EXPECT_FALSE(model.isUpdating()) << c.name;
    ASSERT_TRUE(model.result()) << c.name;
    EXPECT_EQ(model.result()->success, c.success) << c.name;
    EXPECT_EQ(model.result()->message, c.message) << c.name;
  }
}

TEST(AdBlockSettings, SwitchingOnRefreshesOnlyWithoutCompiledRules) {
  for (qint64 rules : {0, 10}) {
    FakeAdBlockStore store;
    store.enabledValue = false;
    store.rules = rules;
    AdBlockSettingsModel model(store);
    model.setEnabled(true);
    EXPECT_TRUE(store.enabledValue);
    EXPECT_EQ(store.refreshed.size(), rules == 0 ? 1 : 0);
    model.setEnabled(false);
    EXPECT_FALSE(store.enabledValue);
    EXPECT_EQ(store.refreshed.size(), rules == 0 ? 1 : 0);
  }
}

TEST(AdBlockSettings, FrequencyManualSurvivesReopening) {
  FakeAdBlockStore store;
  {
    AdBlockSettingsModel model(store);
    model.setUpdateFrequency(0);
    model.setAutoUpdate(false);
  }
  AdBlockSettingsModel again(store);
  EXPECT_EQ(again.updateFrequency(), 0);
  EXPECT_FALSE(again.autoUpdate());
}

TEST(AdBlockSettings, AllowListIsNormalisedOnSave) {
  const struct {
    QString text;
    int count;          // the row's count before saving
    QString stored;     // as the store keeps it
    QStringList reread; // as the screen shows it when opened again
  } cases[] = {
      {"  Ads.Example.COM \n\ntracker.example", 2, "ads.example.com,tracker.example",
       {"ads.example.com", "tracker.example"}},
      {"a.example, b.example", 1, "a.example, b.example", {"a.example", "b.example"}},
      {"   \nx.example\n", 2, "x.example", {"x.example"}},
      {"dup.example\nDUP.example\n\tnot a domain!\t", 3, "dup.example,dup.example,not a domain!",
       {"dup.example", "dup.example", "not a domain!"}},
      {"", 0, "", {}},
  };
  for (const auto& c : cases) {
    FakeAdBlockStore store;
    AdBlockSettingsModel model(store);
    model.setAllowlistText(c.text);
    EXPECT_EQ(model.allowlistCount(), c.count) << c.text.toStdString();
    model.saveAllowlist();
    EXPECT_EQ(model.allowlistText(), c.text);  // the editor's text is not rewritten
    EXPECT_EQ(store.allowlistJoined, c.stored) << c.text.toStdString();
    AdBlockSettingsModel reopened(store);
    EXPECT_EQ(reopened.allowlistText(), c.reread.join('\n')) << c.text.toStdString();
  }
}

// A settings file that refuses every write: each change is said once, the
// screen shows the stored settings, nothing is stored and no list fetched.
TEST(AdBlockSettings, AChangeTheStoreRefusesIsSaidAndTheStoredSettingsStayShown) {
  const struct {
    const char* name;
    std::function<void(AdBlockSettingsModel&)> change;
  } cases[] = {
      {"switch off", [](AdBlockSettingsModel& m) { m.setEnabled(false); }},
      {"preset", [](AdBlockSettingsModel& m) { m.choosePreset("strict"); }},
      {"typing an own address", [](AdBlockSettingsModel& m) { m.editEndpoint(kOwn); }},
      {"Return in the field",
       [](AdBlockSettingsModel& m) {
         m.editEndpoint(kOwn);
         m.commitEndpoint();
       }},
      {"update now",
       [](AdBlockSettingsModel& m) {
         m.editEndpoint(kOwn);
         m.updateNow();
       }},
      {"automatic updates", [](AdBlockSettingsModel& m) { m.setAutoUpdate(false); }},
      {"frequency", [](AdBlockSettingsModel& m) { m.setUpdateFrequency(168); }},
      {"allow list",
       [](AdBlockSettingsModel& m) {
         m.setAllowlistText("Example.COM");
         m.saveAllowlist();
       }},
  };
  for (const auto& c : cases) {
    FakeAdBlockStore store;
    store.endpointValue = kStandard;
    store.allowlistJoined = "kept.example";
    AdBlockSettingsModel model(store);
    store.refuseWrites = true;
    QSignalSpy refused(&model, &AdBlockSettingsModel::notSaved);
    c.change(model);
    ASSERT_GE(refused.count(), 1) << c.name;
    EXPECT_TRUE(refused[0][0].toString().contains("could not be saved")) << c.name;
    EXPECT_TRUE(store.enabledValue && model.isEnabled()) << c.name;
    EXPECT_EQ(store.presetValue, "standard") << c.name;
    EXPECT_EQ(model.preset(), "standard") << c.name;
    EXPECT_EQ(store.endpointValue, kStandard) << c.name;
    EXPECT_TRUE(store.autoUpdateValue && model.autoUpdate()) << c.name;
    EXPECT_EQ(store.frequencyValue, 24) << c.name;
    EXPECT_EQ(model.updateFrequency(), 24) << c.name;
    EXPECT_EQ(store.allowlistJoined, "kept.example") << c.name;
    EXPECT_TRUE(store.refreshed.isEmpty()) << c.name;
  }
}

// Typing on while the file refuses: said once, not at every key.
TEST(AdBlockSettings, ARefusalWhileTypingIsSaidOnce) {
  FakeAdBlockStore store;
  AdBlockSettingsModel model(store);
  store.refuseWrites = true;
  QSignalSpy refused(&model, &AdBlockSettingsModel::notSaved);
  for (const QString& text : {QString("h"), QString("ht"), QString("htt"), kOwn}) model.editEndpoint(text);
  EXPECT_EQ(refused.count(), 1);
  EXPECT_EQ(model.endpoint(), kOwn);  // what was typed stays in the field
  model.commitEndpoint();
  EXPECT_EQ(refused.count(), 2);
  EXPECT_EQ(model.endpoint(), kStandard);
}

}  // namespace
}  // namespace vindle::app
