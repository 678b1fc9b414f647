// The free-node feed settings' model over a fake settings store and import.

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

#include "app_models/servers/free_nodes_settings_model.h"
#include "app_models/testing/fake_free_nodes.h"

namespace vindle::app {
namespace {

using Status = FreeNodeImportStep::Status;
using testing::FakeFreeNodes;

TEST(FreeNodesSettings, TheDisclosureComesBeforeAnythingIsStoredOrFetched) {
  FakeFreeNodes store;
  FreeNodesSettingsModel model(store);
  model.shown();
  EXPECT_FALSE(model.sectionsShown());
  model.startImport();
  EXPECT_EQ(store.imports, 0);

  // Switched on: the alert, nothing stored, the sections stay hidden.
  model.setEnabled(true);
  EXPECT_TRUE(model.showingDisclosure());
  EXPECT_TRUE(model.isEnabled());
  EXPECT_FALSE(model.sectionsShown());
  EXPECT_TRUE(store.writes.isEmpty());
  model.startImport();
  EXPECT_EQ(store.imports, 0);

  // Declined: off again, off stored.
  model.declineDisclosure();
  EXPECT_FALSE(model.isEnabled());
  EXPECT_FALSE(model.showingDisclosure());
  EXPECT_EQ(store.writes, QStringList{QStringLiteral("enabled=0")});
  EXPECT_FALSE(store.acknowledged_);

  // Accepted: acknowledgement, then the switch; the sections show.
  store.writes.clear();
  model.setEnabled(true);
  model.acceptDisclosure();
  EXPECT_EQ(store.writes, (QStringList{QStringLiteral("ack=1"), QStringLiteral("enabled=1")}));
  EXPECT_TRUE(model.sectionsShown());

  // Acceptance is for good: off and on again store at once.
  store.writes.clear();
  model.setEnabled(false);
  EXPECT_FALSE(model.sectionsShown());
  model.setEnabled(true);
  EXPECT_FALSE(model.showingDisclosure());
  EXPECT_EQ(store.writes, (QStringList{QStringLiteral("enabled=0"), QStringLiteral("enabled=1")}));
}

TEST(FreeNodesSettings, FeedsAreAddedAsTyped) {
  FakeFreeNodes store;
  store.enabled_ = store.acknowledged_ = true;
  FreeNodesSettingsModel model(store);
  model.shown();
  ASSERT_EQ(model.feeds().size(), 1u);
  EXPECT_EQ(model.feeds()[0].name, QStringLiteral("Built-in"));

  EXPECT_FALSE(model.canAddFeed());
  model.addFeed();
  EXPECT_FALSE(store.stored);
  const QString typed = QStringLiteral("https://own.example/feed.txt");
  for (int i = 0; i < 2; ++i) {
    model.setNewFeedURL(typed);
    EXPECT_TRUE(model.canAddFeed());
    model.addFeed();
    EXPECT_TRUE(model.newFeedURL().isEmpty());
  }
  model.setNewFeedURL(QStringLiteral("  "));
  model.addFeed();
  model.addCuratedFeed(model.curatedFeeds().front());
  ASSERT_TRUE(store.stored);
  EXPECT_EQ(*store.stored, (QStringList{QStringLiteral("https://builtin.example/list"), typed, typed,
                                        QStringLiteral("  "), QStringLiteral("https://curated.example/v2")}));
  ASSERT_EQ(model.feeds().size(), 5u);
  EXPECT_EQ(model.feeds()[1].id, QStringLiteral("custom-1"));
  EXPECT_EQ(model.feeds()[2].id, QStringLiteral("custom-2"));
  EXPECT_EQ(model.feeds()[4].name, QStringLiteral("Custom Feed"));
}

TEST(FreeNodesSettings, ImportLineFollowsTheReportsAndTheOutcome) {
  struct Case {
    const char* name;
    std::optional<int> stored;
    bool written;
    QString last;
  };
  const Case cases[] = {
      {"servers kept: the done line stays", 7, true, QStringLiteral("Imported 7 working nodes.")},
      {"none working", 0, true, FreeNodesSettingsModel::noNodesText()},
      {"no feed reached", std::nullopt, true, FreeNodesSettingsModel::noNodesText()},
      {"the server list refused", std::nullopt, false,
       QStringLiteral("The servers found could not be saved: the server list could not be written. "
                      "The servers of the last import stay.")},
  };
  for (const auto& c : cases) {
    FakeFreeNodes store;
    store.enabled_ = store.acknowledged_ = true;
    FreeNodesSettingsModel model(store);
    model.startImport();
    ASSERT_EQ(store.imports, 1) << c.name;
    EXPECT_TRUE(model.isImporting());
    EXPECT_EQ(model.importResult(), QStringLiteral("Starting import..."));
    model.startImport();
    EXPECT_EQ(store.imports, 1) << "one import at a time";
    store.progress_({Status::done, 0, 1, QString(), c.stored.value_or(0), QString()});
    store.done_(c.stored, c.written);
    EXPECT_FALSE(model.isImporting()) << c.name;
    EXPECT_EQ(model.importResult(), c.last) << c.name;
  }
}

TEST(FreeNodesSettings, ProgressLines) {
  struct Case {
    FreeNodeImportStep step;
    const char* line;
  };
  const Case cases[] = {
      {{Status::fetching, 0, 2, QStringLiteral("FreeFQ"), 0, {}}, "Fetching FreeFQ (1/2)..."},
      {{Status::fetched, 0, 2, QStringLiteral("FreeFQ"), 12, {}}, "Fetched 12 from FreeFQ"},
      {{Status::failed, 1, 2, QStringLiteral("own.example"), 0,
        QStringLiteral("The free node feed returned an empty response.")},
       "Failed own.example: The free node feed returned an empty response."},
      {{Status::deduplicating, 1, 2, {}, 0, {}}, "Deduplicating nodes..."},
      {{Status::testing, 1, 2, {}, 0, {}}, "Testing nodes for connectivity (this may take a moment)..."},
      {{Status::done, 1, 2, {}, 3, {}}, "Imported 3 working nodes."},
  };
  for (const auto& c : cases) EXPECT_EQ(FreeNodesSettingsModel::progressMessage(c.step).toStdString(), c.line);
}

// A settings file that refuses every write: the page says it once, shows
// the stored state, and nothing is fetched.
TEST(FreeNodesSettings, AChangeTheStoreRefusesIsSaidAndTheStoredStateStaysShown) {
  const struct {
    const char* name;
    bool enabledBefore;
    bool acknowledgedBefore;
    std::function<void(FreeNodesSettingsModel&)> change;
  } cases[] = {
      {"switch off", true, true, [](FreeNodesSettingsModel& m) { m.setEnabled(false); }},
      {"switch on, acknowledged before", false, true, [](FreeNodesSettingsModel& m) { m.setEnabled(true); }},
      {"disclosure accepted", false, false,
       [](FreeNodesSettingsModel& m) {
         m.setEnabled(true);
         m.acceptDisclosure();
       }},
      {"feed added", true, true,
       [](FreeNodesSettingsModel& m) {
         m.setNewFeedURL("https://own.example/feed");
         m.addFeed();
       }},
  };
  for (const auto& c : cases) {
    FakeFreeNodes store;
    store.enabled_ = c.enabledBefore;
    store.acknowledged_ = c.acknowledgedBefore;
    FreeNodesSettingsModel model(store);
    model.shown();
    store.refuseWrites = true;
    QSignalSpy refused(&model, &FreeNodesSettingsModel::notSaved);
    c.change(model);
    ASSERT_EQ(refused.count(), 1) << c.name;
    EXPECT_TRUE(refused[0][0].toString().contains("could not be saved")) << c.name;
    EXPECT_EQ(model.isEnabled(), c.enabledBefore) << c.name;
    EXPECT_EQ(model.hasAcknowledged(), c.acknowledgedBefore) << c.name;
    EXPECT_TRUE(store.writes.isEmpty()) << c.name;
    EXPECT_FALSE(store.stored) << c.name;
    EXPECT_EQ(model.feeds().size(), 1u) << c.name;
    EXPECT_EQ(store.imports, 0) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
