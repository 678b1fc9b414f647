// The rule-set screens' models: rewrite sets, override modules, rule lists
// and remote resources, over fakes that hold each answer until given.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app_models/routing/rule_sets/override_modules_model.h"
#include "app_models/routing/rule_sets/remote_resources_model.h"
#include "app_models/routing/rule_sets/rewrite_sets_model.h"
#include "app_models/routing/rule_sets/rule_list_rows_model.h"
#include "app_models/routing/rule_sets/rule_lists_model.h"
#include "app_models/testing/fake_rule_sets.h"
#include "app_models/testing/fakes.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {
namespace {

using Entry = RewriteSetService::CatalogueEntry;
using Record = RewriteSetService::Record;

const QString kList = QStringLiteral("https://lists.example/ads.conf");

testing::FakeRewriteSets catalogueOf() {
  testing::FakeRewriteSets sets;
  sets.entries = {{"ads", "Ads", "Drops ads.", kList, "pub", "a.example", Entry::Category::adBlocking},
                  {"unplaced", "Unplaced", "No place yet.", "", "pub", "", Entry::Category::adBlocking},
                  {"track", "Trackers", "Drops trackers.", "https://lists.example/t.conf", "pub", "",
                   Entry::Category::privacy}};
  sets.decryptionValue = RewriteSetService::Decryption{false, 0};
  return sets;
}

TEST(RewriteSets, DecryptionStepAndCounts) {
  const struct {
    const char* name;
    std::optional<RewriteSetService::Decryption> decryption;
    bool step;
    bool ready;
    QString detail;
  } cases[] = {
      {"no entry", std::nullopt, false, false, {}},
      {"off", RewriteSetService::Decryption{false, 3}, true, false, {}},
      {"on without hosts", RewriteSetService::Decryption{true, 0}, true, false, {}},
      {"one host", RewriteSetService::Decryption{true, 1}, true, true, "HTTPS decryption is on for 1 host."},
      {"two hosts", RewriteSetService::Decryption{true, 2}, true, true, "HTTPS decryption is on for 2 hosts."},
  };
  for (const auto& c : cases) {
    testing::FakeRewriteSets sets;
    sets.decryptionValue = c.decryption;
    RewriteSetsModel model(sets);
    EXPECT_EQ(model.hasCurrentEntry(), c.step) << c.name;
    EXPECT_EQ(model.decryptionReady(), c.ready) << c.name;
    EXPECT_EQ(model.decryptionTitle(), c.ready ? "Certificate set up" : "Set up the certificate first") << c.name;
    if (c.ready) {
      EXPECT_EQ(model.decryptionDetail(), c.detail) << c.name;
    }
  }
  EXPECT_EQ(RewriteSetsModel::counts(Record{"A", "a", kList, {}, 1, 0}), "1 rule · 0 hosts");
  EXPECT_EQ(RewriteSetsModel::counts(Record{"A", "a", kList, {}, 3, 1}), "3 rules · 1 host");
}

TEST(RewriteSets, NothingIsInstalledBeforeConsent) {
  for (bool agree : {true, false}) {
    auto sets = catalogueOf();
    RewriteSetsModel model(sets);
    // Entries the packaging does not place cannot be added and are not shown.
    ASSERT_EQ(model.catalogue(Entry::Category::adBlocking).size(), 1u);
    model.add(QStringLiteral("ads"));
    EXPECT_EQ(model.busyID(), QStringLiteral("ads"));
    EXPECT_EQ(sets.preparedURL, kList);
    model.add(QStringLiteral("track"));  // one install at a time
    EXPECT_EQ(sets.preparedURL, kList);
    sets.preparing(sets.consentFor(kList));
    ASSERT_TRUE(model.consent());
    EXPECT_EQ(model.consent()->hostsAdded, QStringList{"api.example"});
    ASSERT_EQ(model.consent()->scripts.size(), 1u);
    EXPECT_EQ(model.consent()->scripts[0].size, 42);
    EXPECT_EQ(model.consent()->scripts[0].sha256.size(), 64);
    EXPECT_TRUE(sets.stored.empty()) << "shown, not installed";
    EXPECT_TRUE(model.busyID());
    if (agree) {
      model.approve();
      ASSERT_EQ(model.installed().size(), 1u);
      EXPECT_EQ(model.installed()[0].catalogID, QStringLiteral("ads"));
      EXPECT_EQ(model.installed()[0].name, QStringLiteral("Ads"));
      EXPECT_TRUE(model.isInstalled(model.catalogue(Entry::Category::adBlocking)[0]));
      EXPECT_EQ(model.addedText(), QStringLiteral("Added Ads"));
      EXPECT_TRUE(model.decryptionReady()) << "the decryption row follows the install";
    } else {
      model.decline();
      EXPECT_TRUE(model.installed().empty());
      EXPECT_EQ(sets.discarded, std::vector<int>{1});
      EXPECT_FALSE(model.addedText());
    }
    EXPECT_FALSE(model.consent());
    EXPECT_FALSE(model.busyID());
  }
}

TEST(RewriteSets, AddingByAddress) {
  auto sets = catalogueOf();
  RewriteSetsModel model(sets);
  model.setCustomURL(QStringLiteral(" \n "));
  EXPECT_FALSE(model.canAddCustom());
  const QString typed = QStringLiteral("  https://own.example/r.conf ");
  model.setCustomURL(typed);
  ASSERT_TRUE(model.canAddCustom());
  model.addCustom();
  EXPECT_EQ(model.busyID(), RewriteSetsModel::kCustom);
  EXPECT_EQ(sets.preparedURL, typed) << "passed as typed";
  EXPECT_FALSE(model.canAddCustom());
  sets.preparing(QStringLiteral("That does not look like a valid link."));
  EXPECT_EQ(model.errorText(), QStringLiteral("That does not look like a valid link."));
  EXPECT_EQ(model.customURL(), typed) << "a failure keeps the address";
  EXPECT_FALSE(model.busyID());
  model.clearAlerts();
  model.addCustom();
  sets.preparing(sets.consentFor(typed));
  model.approve();
  EXPECT_TRUE(model.customURL().isEmpty());
  ASSERT_EQ(model.installed().size(), 1u);
  EXPECT_FALSE(model.installed()[0].catalogID);
}

TEST(RewriteSets, AChangedDownloadWaitsForConsentAgain) {
  auto sets = catalogueOf();
  const QString other = QStringLiteral("https://own.example/b.conf");
  sets.stored = {{"A", "Ads", kList, QStringLiteral("ads"), 2, 1, false}, {"B", "Own", other, {}, 1, 0, false}};
  RewriteSetsModel model(sets);
  model.updateAll();
  EXPECT_TRUE(model.isRefreshing());
  model.updateAll();  // one run at a time
  sets.stored[0].awaitingConsent = true;
  RewriteSetService::Update changed{kList, RewriteSetService::Update::Kind::awaitingConsent, {}, sets.consentFor(kList)};
  RewriteSetService::Update failed{other, RewriteSetService::Update::Kind::failed, QStringLiteral("HTTP 503"), {}};
  sets.updating({changed, failed});
  EXPECT_FALSE(model.isRefreshing());
  EXPECT_TRUE(sets.installedTokens.empty()) << "nothing changed runs without consent";
  EXPECT_TRUE(model.canReview(model.installed()[0]));
  EXPECT_TRUE(model.status(model.installed()[0]).startsWith("Changed since you approved it"));
  EXPECT_EQ(model.status(model.installed()[1]), QStringLiteral("Using cached copy — HTTP 503"));
  EXPECT_FALSE(model.canReview(model.installed()[1]));

  // Declined: it stays waiting; approved later: the new content installs.
  model.review(QStringLiteral("A"));
  ASSERT_TRUE(model.consent());
  EXPECT_EQ(model.consent()->hostsAdded, QStringList{"api.example"});
  model.decline();
  EXPECT_TRUE(sets.discarded.empty());
  EXPECT_TRUE(model.canReview(model.installed()[0]));
  model.review(QStringLiteral("A"));
  model.approve();
  EXPECT_EQ(sets.installedTokens, std::vector<int>{1});
  EXPECT_FALSE(model.installed()[0].awaitingConsent);
  EXPECT_FALSE(model.canReview(model.installed()[0]));
  EXPECT_TRUE(model.status(model.installed()[0]).isEmpty());
}

TEST(RewriteSets, RemovingACatalogueEntryRemovesTheFirstRecordOfItsAddress) {
  auto sets = catalogueOf();
  sets.stored = {{"X", "Other", "https://x.example/", {}, 1, 0}, {"A1", "Mine", kList, {}, 1, 0},
                 {"A2", "Ads", kList, QStringLiteral("ads"), 1, 0}};
  RewriteSetsModel model(sets);
  model.removeEntry(QStringLiteral("ads"));
  ASSERT_EQ(model.installed().size(), 2u);
  EXPECT_EQ(model.installed()[1].id, QStringLiteral("A2"));
  model.remove(QStringLiteral("A2"));
  model.remove(QStringLiteral("X"));
  EXPECT_TRUE(model.installed().empty());
}

// The modules screen over a fake store, its toasts on a fake clock.
struct ModulesScreen {
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  testing::FakeModules modules;
  OverrideModulesModel model{modules, toasts};
};

class OverrideModules : public ::testing::Test, protected ModulesScreen {};

TEST_F(OverrideModules, OnlyHttpsAddressesAreFetched) {
  const struct {
    const char* text;
    std::optional<QString> url;
  } cases[] = {
      {"HTTPS://mods.example/module.stoverride", "HTTPS://mods.example/module.stoverride"},
      {" \thttps://mods.example/m.stoverride\t ", "https://mods.example/m.stoverride"},
      {"HtTpS://mods.example/m", "HtTpS://mods.example/m"},
      {"http://mods.example/m.stoverride", std::nullopt},
      {"ftp://mods.example/m.stoverride", std::nullopt},
      {"mods.example/m.stoverride", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OverrideModulesModel::fetchableURL(QString::fromUtf8(c.text)), c.url) << c.text;
    ModulesScreen fresh;  // one screen a case
    fresh.model.fetch(QString::fromUtf8(c.text));
    if (c.url) {
      EXPECT_EQ(fresh.modules.fetchedURL, *c.url) << c.text;
      EXPECT_TRUE(fresh.model.isFetching());
      EXPECT_FALSE(fresh.model.errorMessage());
    } else {
      EXPECT_TRUE(fresh.modules.fetchedURL.isEmpty()) << c.text;
      EXPECT_EQ(fresh.model.errorMessage(), QStringLiteral("Enter a valid https URL.")) << c.text;
      EXPECT_FALSE(fresh.model.isFetching());
    }
  }
}

TEST_F(OverrideModules, ThePreviewComesBeforeTheImport) {
  EXPECT_FALSE(OverrideModulesModel::canParse(QStringLiteral(" \n\t")));
  for (const QString& name : {QStringLiteral("Ads Off"), QString()}) {
    model.parse(QStringLiteral("name: x\n"));
    EXPECT_TRUE(model.isFetching());
    InstallConsent consent;
    consent.token = 7;
    consent.name = name;
    consent.hostsAdded = {QStringLiteral("api.example")};
    consent.scripts.push_back({QStringLiteral("https://cdn.example/a.js"), 10, QString(64, u'e'), {}});
    modules.preparing(consent);
    EXPECT_FALSE(model.isFetching());
    ASSERT_TRUE(model.pending());
    EXPECT_EQ(model.previewTitle(), name.isEmpty() ? QStringLiteral("Module") : name);
    const std::size_t before = modules.installed.size();
    EXPECT_TRUE(modules.installed.size() == before) << "shown, not imported";
    model.install();
    ASSERT_EQ(modules.installed.size(), before + 1);
    EXPECT_EQ(modules.installed.back(), 7);
    EXPECT_FALSE(model.pending());
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->title, name.isEmpty() ? QStringLiteral("Imported module") : "Imported " + name);
    toasts.dismiss();
  }
  model.parse(QStringLiteral("name: y\n"));
  InstallConsent dropped;
  dropped.token = 9;
  modules.preparing(dropped);
  model.cancel();
  EXPECT_EQ(modules.discarded, std::vector<int>{9});
  EXPECT_EQ(modules.installed.size(), 2u);

  model.parse(QStringLiteral("- a\n"));
  modules.preparing(QStringLiteral("The override file is not a YAML mapping."));
  EXPECT_EQ(model.errorMessage(), QStringLiteral("The override file is not a YAML mapping."));
  model.parse(QStringLiteral("?"));
  modules.preparing(QString());
  EXPECT_EQ(model.errorMessage(), QStringLiteral("The module could not be read."));
}

TEST_F(OverrideModules, FilesThatAreNotUtf8TextAreRefused) {
  QTemporaryDir dir;
  const QString bad = dir.filePath(QStringLiteral("bad.stoverride"));
  std::ofstream(bad.toStdString(), std::ios::binary) << "name: \xff\xfe\n";
  const QString good = dir.filePath(QStringLiteral("good.stoverride"));
  std::ofstream(good.toStdString(), std::ios::binary) << "name: Gut\xc3\xa9\n";
  for (const QString& path : {bad, dir.filePath(QStringLiteral("missing"))}) {
    model.clearError();
    model.importFile(path);
    EXPECT_EQ(model.errorMessage(), QStringLiteral("The file could not be read.")) << path.toStdString();
  }
  EXPECT_FALSE(modules.preparing);
  model.importFile(good);
  EXPECT_EQ(modules.preparedText, QStringLiteral("name: Gut\u00e9\n"));
  EXPECT_EQ(modules.preparedSource, good);
}

// What a screen shows after a change its store refused: the failure alert
// ("title: text"), whether its rows are as they were, and whether it claimed
// success anyway (the "Added" alert or the "Imported" toast).
struct Refused {
  QString alert;
  bool rowsKept = false;
  bool claimedSuccess = false;
};

std::vector<QString> recordIDs(const std::vector<Record>& records) {
  std::vector<QString> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

TEST(RuleSetWrites, AChangeTheStoreRefusesIsToldAndLeavesTheRows) {
  const struct {
    const char* name;
    std::function<Refused()> run;
    const char* alert;
  } cases[] = {
      {"rewrite set removal",
       [] {
         auto sets = catalogueOf();
         sets.stored = {{"X", "Other", "https://x.example/", {}, 1, 0}, {"A", "Ads", kList, QStringLiteral("ads"), 3, 1}};
         RewriteSetsModel model(sets);
         const auto before = recordIDs(model.installed());
         sets.refuseWrites = true;
         QSignalSpy changed(&model, &RewriteSetsModel::changed);
         model.removeEntry(QStringLiteral("ads"));
         EXPECT_EQ(sets.removed, std::vector<QString>{"A"});
         EXPECT_EQ(changed.count(), 1) << "the page learns of the failure";
         return Refused{model.errorTitle() + QStringLiteral(": ") + model.errorText().value_or(QString()),
                        recordIDs(model.installed()) == before && recordIDs(sets.stored) == before,
                        model.addedText().has_value()};
       },
       "Could not remove: The rewrite set could not be removed: the configuration could not be written, so nothing "
       "was changed."},
      {"rewrite set install",
       [] {
         auto sets = catalogueOf();
         sets.stored = {{"X", "Other", "https://x.example/", {}, 1, 0}};
         RewriteSetsModel model(sets);
         const auto before = recordIDs(model.installed());
         model.add(QStringLiteral("ads"));
         sets.preparing(sets.consentFor(kList));
         sets.refuseWrites = true;
         model.approve();
         EXPECT_EQ(sets.installedTokens, std::vector<int>{1});
         EXPECT_FALSE(model.busyID());
         EXPECT_FALSE(model.consent());
         return Refused{model.errorTitle() + QStringLiteral(": ") + model.errorText().value_or(QString()),
                        recordIDs(model.installed()) == before && !model.isInstalled(model.catalogue(Entry::Category::adBlocking)[0]),
                        model.addedText().has_value()};
       },
       "Could not add: The new rewrites could not be written to the configuration; nothing was changed."},
      {"module install",
       [] {
         ModulesScreen screen;
         screen.model.parse(QStringLiteral("name: x\n"));
         InstallConsent consent;
         consent.token = 7;
         consent.name = QStringLiteral("Ads Off");
         screen.modules.preparing(consent);
         screen.modules.refuseWrites = true;
         screen.model.install();
         EXPECT_EQ(screen.modules.installed, std::vector<int>{7});
         return Refused{screen.model.errorMessage().value_or(QString()), !screen.model.pending(),
                        screen.toasts.current().has_value()};
       },
       "The module could not be written to the configuration; nothing was changed."},
      {"rule list switch",
       [] {
         testing::FakeRuleLists lists;
         lists.entries = {{"ads", "Ads", "", "pub", "MIT", RuleListService::Entry::Origin::clash,
                           RuleListService::Entry::Purpose::block, {}}};
         RuleListsModel model(lists, QString());
         RuleListRowsModel rows(model);
         const QModelIndex entry = rows.index(1, 0);
         const QString id = entry.data(RuleListRowsModel::idRole).toString();
         EXPECT_EQ(id, QStringLiteral("ads"));
         lists.refuseWrites = true;
         QSignalSpy touched(&rows, &QAbstractItemModel::dataChanged);
         model.toggle(id);
         return Refused{model.errorText().value_or(QString()),
                        !model.isOn(id) && lists.on.isEmpty() && touched.isEmpty() && rows.rowCount() == 2,
                        false};
       },
       "The rule list could not be switched on: the configuration could not be written, so nothing was changed."},
  };
  for (const auto& c : cases) {
    const Refused shown = c.run();
    EXPECT_EQ(shown.alert.toStdString(), c.alert) << c.name;
    EXPECT_TRUE(shown.rowsKept) << c.name;
    EXPECT_FALSE(shown.claimedSuccess) << c.name;
  }
}

TEST(RuleLists, RegionalListsComeFirstAndOnlyOnce) {
  using O = RuleListService::Entry::Origin;
  using P = RuleListService::Entry::Purpose;
  testing::FakeRuleLists lists;
  lists.entries = {{"blocked", "Blocked", "", "a", "GPL-3.0", O::clash, P::proxy, {}},
                   {"cn-sites", "CN sites", "", "a", "GPL-3.0", O::clash, P::direct, {"CN"}},
                   {"cn-ip", "CN IPs", "", "a", "GPL-3.0", O::clash, P::direct, {"CN"}},
                   {"ads", "Ads", "", "b", "CC BY-SA 4.0", O::surge, P::block, {}},
                   {"ir", "IR", "", "c", "MIT", O::community, P::direct, {"IR"}},
                   {"ru", "RU", "", "d", "GPL-3.0", O::community, P::proxy, {"RU"}}};
  auto ids = [](const std::vector<RuleListService::Entry>& v) {
    QStringList out;
    for (const auto& e : v) out << e.id;
    return out;
  };
  const struct {
    const char* region;
    QStringList regional, clash, community;
  } cases[] = {
      {"CN", {"cn-sites", "cn-ip"}, {"blocked"}, {"ir", "ru"}},
      {"cn", {"cn-sites", "cn-ip"}, {"blocked"}, {"ir", "ru"}},
      {"IR", {"ir"}, {"blocked", "cn-sites", "cn-ip"}, {"ru"}},
      {"RU", {"ru"}, {"blocked", "cn-sites", "cn-ip"}, {"ir"}},
      {"TR", {}, {"blocked", "cn-sites", "cn-ip"}, {"ir", "ru"}},
      {"", {}, {"blocked", "cn-sites", "cn-ip"}, {"ir", "ru"}},
  };
  for (const auto& c : cases) {
    RuleListsModel model(lists, QString::fromLatin1(c.region));
    EXPECT_EQ(ids(model.regional()), c.regional) << c.region;
    EXPECT_EQ(ids(model.section(O::clash)), c.clash) << c.region;
    EXPECT_EQ(ids(model.section(O::surge)), QStringList{"ads"}) << c.region;
    EXPECT_TRUE(model.section(O::quantumult).empty()) << c.region;
    EXPECT_EQ(ids(model.section(O::community)), c.community) << c.region;
  }
  EXPECT_EQ(RuleListsModel::detail(lists.entries[3]), "b · CC BY-SA 4.0 · Block");
  EXPECT_EQ(RuleListsModel::originHeader(O::surge), "Switching from Surge / Vazededazevo");
}

TEST(RuleLists, SwitchingOnAndOffAgainLeavesTheSetAsBefore) {
  testing::FakeRuleLists lists;
  lists.on = {QStringLiteral("elsewhere")};
  RuleListsModel model(lists, QString());
  EXPECT_TRUE(model.isOn(QStringLiteral("elsewhere")));
  model.toggle(QStringLiteral("ads"));
  EXPECT_TRUE(model.isOn(QStringLiteral("ads")));
  model.toggle(QStringLiteral("ads"));
  EXPECT_EQ(lists.on, QSet<QString>{QStringLiteral("elsewhere")});
  EXPECT_FALSE(model.isOn(QStringLiteral("ads")));
}

// The rows: each section's heading then its lists, the ends of each card
// marked; switching one list on changes its row and no other.
TEST(RuleListRows, SectionsInOrderAndASwitchTouchesItsRowOnly) {
  using O = RuleListService::Entry::Origin;
  using P = RuleListService::Entry::Purpose;
  testing::FakeRuleLists lists;
  lists.entries = {{"blocked", "Blocked", "Sites", "a", "GPL-3.0", O::clash, P::proxy, {}},
                   {"cn", "CN sites", "", "a", "GPL-3.0", O::clash, P::direct, {"CN"}},
                   {"ads", "Ads", "", "b", "MIT", O::surge, P::block, {}},
                   {"tracking", "Trackers", "", "b", "MIT", O::surge, P::block, {}}};
  lists.on = {QStringLiteral("ads")};
  RuleListsModel model(lists, QStringLiteral("CN"));
  RuleListRowsModel rows(model);
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // "#heading", "name[*on][<first][>last]".
  auto shown = [&rows] {
    QStringList out;
    for (int r = 0; r < rows.rowCount(); ++r) {
      const QModelIndex row = rows.index(r, 0);
      if (RuleSubscriptionRow::Kind(row.data(RuleListRowsModel::kindRole).toInt()) == RuleSubscriptionRow::Kind::heading) {
        out << "#" + row.data().toString();
        continue;
      }
      out << row.data().toString() + (row.data(Qt::CheckStateRole).toInt() == Qt::Checked ? "*" : "") +
                 (row.data(RuleListRowsModel::firstRole).toBool() ? "<" : "") +
                 (row.data(RuleListRowsModel::lastRole).toBool() ? ">" : "");
    }
    return out;
  };
  EXPECT_EQ(shown(), QStringList({"#For your region", "CN sites<>", "#Switching from Clash / Stash / Happ",
                                  "Blocked<>", "#Switching from Surge / Vazededazevo", "Ads*<", "Trackers>"}));
  EXPECT_EQ(rows.index(3, 0).data(RuleListRowsModel::detailRole).toString(), "a · GPL-3.0 · Route through proxy");
  EXPECT_EQ(rows.index(3, 0).data(RuleListRowsModel::summaryRole).toString(), "Sites");
  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
  model.toggle(QStringLiteral("tracking"));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 6);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 6);
  EXPECT_EQ(reset.count() + inserted.count() + removed.count(), 0);
  EXPECT_EQ(shown().back(), "Trackers*>");
}

TEST(RemoteResources, RowsAndStatusLines) {
  using Provider = RemoteResourceService::Provider;
  const QDateTime now = QDateTime::currentDateTime();
  const struct {
    const char* name;
    Provider provider;
    std::optional<QString> count;
    std::optional<QString> status;
  } cases[] = {
      {"fresh", {"a", false, "", 120, now.addSecs(-7200), std::nullopt}, "120", "Updated 2 hours ago"},
      {"failed with a copy", {"a", false, "", 3, std::nullopt, "HTTP 404"}, std::nullopt, "Using cached copy — HTTP 404"},
      {"failed without a copy", {"a", false, "", 0, now, "HTTP 404"}, std::nullopt, "HTTP 404"},
      {"never updated", {"a", false, "", 5, std::nullopt, std::nullopt}, "5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteResourcesModel::countText(c.provider), c.count) << c.name;
    EXPECT_EQ(RemoteResourcesModel::statusLine(c.provider, now), c.status) << c.name;
  }
}

TEST(RemoteResources, UpdateAllToastsAndReadsAgain) {
  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  testing::FakeRemoteResources service;
  const QUuid id = QUuid::createUuid();
  service.byProfile[id] = {{"rules", true, "rule · 10", 10, std::nullopt, std::nullopt}};
  RemoteResourcesModel model(service, toasts, id);
  model.load();
  EXPECT_TRUE(model.proxyProviders().empty());
  ASSERT_EQ(model.ruleProviders().size(), 1u);
  for (const QString& error : {QString(), QStringLiteral("The server returned HTTP 500.")}) {
    const int reads = service.reads;
    model.updateAll();
    EXPECT_TRUE(model.isUpdating());
    service.byProfile[id].push_back({"hk", false, "proxy", 2, std::nullopt, std::nullopt});
    service.updating(error);
    EXPECT_FALSE(model.isUpdating());
    EXPECT_EQ(service.reads, reads + 1);
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->title, error.isEmpty() ? "Providers updated" : "Update failed");
    EXPECT_EQ(toasts.current()->duration, error.isEmpty() ? 2.6 : 4.0);
    if (!error.isEmpty()) {
      EXPECT_EQ(toasts.current()->message, error);
    }
    toasts.dismiss();
  }
  EXPECT_EQ(model.proxyProviders().size(), 2u);
  RemoteResourcesModel none(service, toasts, QUuid::createUuid());
  none.load();
  EXPECT_TRUE(none.isEmpty());
}

}  // namespace
}  // namespace vindle::app
