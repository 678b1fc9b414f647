// The on-demand screen's model: what it shows, stores and applies.

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

#include "app_models/routing/on_demand_model.h"

namespace vindle::app {
namespace {

struct FakeStore final : OnDemandStore {
  Loaded loaded{Found::entry, {}};
  std::vector<OnDemandSettings> saved;
  std::vector<std::pair<bool, QString>> applied;
  std::optional<QString> applyError;
  Loaded load() override { return loaded; }
  bool refuses = false;  // a store that cannot write
  bool save(const OnDemandSettings& settings) override {
    if (refuses) return false;
    saved.push_back(settings);
    loaded.settings = settings;
    return true;
  }
  void apply(bool enabled, const QString& interface, std::function<void(std::optional<QString>)> done) override {
    applied.emplace_back(enabled, interface);
    done(applyError);
  }
};

TEST(OnDemandModel, ADefaultEntryChecksNoRowAndAppliesAlways) {
  FakeStore store;  // interface "Any"
  OnDemandModel model(store);
  EXPECT_FALSE(model.hasConfig());
  model.loadActiveConfig();
  ASSERT_TRUE(model.hasConfig());
  EXPECT_FALSE(model.detailsShown());
  EXPECT_EQ(model.checkedInterface(), std::nullopt);
  model.setEnabled(true);
  EXPECT_TRUE(model.detailsShown());
  EXPECT_EQ(store.applied, (std::vector<std::pair<bool, QString>>{{true, "Always"}}));
  EXPECT_EQ(store.saved.back().interface, "Any");  // stored as it was
}

TEST(OnDemandModel, EachChangeIsStoredAndAppliedAndTheSameRowAgainAppliesAgain) {
  FakeStore store;
  store.loaded.settings.enabled = true;
  OnDemandModel model(store);
  model.loadActiveConfig();
  model.selectInterface(1);
  model.selectInterface(1);
  EXPECT_EQ(model.checkedInterface(), 1);
  model.setDisconnectOnSleep(true);
  model.setShowMessage(true);
  ASSERT_EQ(store.saved.size(), 4u);
  EXPECT_EQ(store.saved[0].interface, "Wi-Fi Only");
  EXPECT_TRUE(store.saved[3].disconnectOnSleep && store.saved[3].showMessage);
  EXPECT_EQ(store.applied.size(), 4u);
  EXPECT_EQ(store.applied[1], (std::pair<bool, QString>{true, "Wi-Fi Only"}));
  // Off hides the sections but keeps their values.
  model.setEnabled(false);
  EXPECT_FALSE(model.detailsShown());
  EXPECT_EQ(store.applied.back(), (std::pair<bool, QString>{false, "Wi-Fi Only"}));
  model.setEnabled(true);
  EXPECT_EQ(model.checkedInterface(), 1);
  EXPECT_TRUE(model.settings()->disconnectOnSleep);
}

TEST(OnDemandModel, AFailedApplyKeepsTheStoredValueAndShowsTheError) {
  FakeStore store;
  store.applyError = QStringLiteral("VPN manager is not loaded.");
  OnDemandModel model(store);
  model.loadActiveConfig();
  model.setEnabled(true);
  EXPECT_TRUE(model.settings()->enabled);
  EXPECT_TRUE(store.saved.back().enabled);
  EXPECT_EQ(model.errorMessage(), QStringLiteral("VPN manager is not loaded."));
  model.dismissError();
  EXPECT_EQ(model.errorMessage(), std::nullopt);
}

// Each change the store does not take: the screen keeps what is stored, the
// tunnel's rules are not rebuilt, and the error line says so.
TEST(OnDemandModel, AChangeTheStoreRefusesChangesNothingAndIsTold) {
  struct Case {
    const char* name;
    std::function<void(OnDemandModel&)> change;
  };
  const Case cases[] = {
      {"switch on", [](OnDemandModel& m) { m.setEnabled(true); }},
      {"interface", [](OnDemandModel& m) { m.selectInterface(1); }},
      {"sleep", [](OnDemandModel& m) { m.setDisconnectOnSleep(true); }},
      {"add domain", [](OnDemandModel& m) { EXPECT_FALSE(m.addDomain(QStringLiteral("*.corp.example"))); }},
      {"delete domain", [](OnDemandModel& m) { m.deleteDomains({0}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    store.loaded.settings.domainRules = {"kept.example"};
    OnDemandModel model(store);
    model.loadActiveConfig();
    const OnDemandSettings before = store.loaded.settings;
    store.refuses = true;
    QSignalSpy changed(&model, &OnDemandModel::changed);
    c.change(model);
    EXPECT_TRUE(store.applied.empty());
    EXPECT_FALSE(model.detailsShown());
    EXPECT_EQ(model.checkedInterface(), std::nullopt);
    ASSERT_TRUE(model.settings());
    EXPECT_EQ(*model.settings(), before);
    ASSERT_TRUE(model.errorMessage());
    EXPECT_TRUE(model.errorMessage()->startsWith(QStringLiteral("Couldn't save")));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(store.loaded.settings, before);
  }
}

TEST(OnDemandModel, LoadingFollowsTheActiveEntry) {
  struct Case {
    const char* name;
    bool loadedBefore;
    OnDemandStore::Found found;
    bool hasConfig;
  };
  const std::vector<Case> cases = {
      {"no active id keeps nothing shown", false, OnDemandStore::Found::noActiveID, false},
      {"no active id keeps the entry shown", true, OnDemandStore::Found::noActiveID, true},
      {"an id without an entry shows none", true, OnDemandStore::Found::noEntry, false},
      {"the entry", false, OnDemandStore::Found::entry, true},
  };
  for (const auto& c : cases) {
    FakeStore store;
    OnDemandModel model(store);
    if (c.loadedBefore) model.loadActiveConfig();
    store.loaded.found = c.found;
    model.loadActiveConfig();
    EXPECT_EQ(model.hasConfig(), c.hasConfig) << c.name;
  }
}

TEST(OnDemandModel, DomainsAreStoredAsTypedAndNotApplied) {
  FakeStore store;
  OnDemandModel model(store);
  model.addDomain(QStringLiteral("*.corp.example"));  // nothing loaded yet
  EXPECT_TRUE(store.saved.empty());
  model.loadActiveConfig();
  for (const char* text : {"", "*.corp.example", "*.corp.example", " a b "}) model.addDomain(QString::fromUtf8(text));
  EXPECT_EQ(model.settings()->domainRules, (std::vector<std::string>{"*.corp.example", "*.corp.example", " a b "}));
  EXPECT_EQ(model.domainRuleCount(), 3);
  model.deleteDomains({0, 2});
  EXPECT_EQ(store.saved.back().domainRules, std::vector<std::string>{"*.corp.example"});
  model.deleteDomains({0});
  EXPECT_EQ(model.domainRuleCount(), 0);
  EXPECT_TRUE(store.applied.empty());
  EXPECT_TRUE(OnDemandModel::domainPlaceholder().startsWith(QStringLiteral("Add domain (e.g. *.")));
}

}  // namespace
}  // namespace vindle::app
