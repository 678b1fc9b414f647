// The rule-set screens' stores over real repositories when the store refuses
// to write the configuration entry (no file of the process may grow past a
// size the entry exceeds, which also holds for root): a module install, a
// rewrite set's removal, a rule pack's switch and a rule list's switch each
// say they were not written, and the entry, the records, the packs and the
// lists are as they were.

#include "app/routing/rule_sets/rule_set_stores.h"

#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "app/profiles/link_stores.h"
#include "app/routing/rule_sets/override_modules_page.h"
#include "app/routing/rule_sets/rewrite_sets_page.h"
#include "app/routing/rule_sets/rule_lists_page.h"
#include "app_models/routing/rule_sets/override_modules_model.h"
#include "app_models/routing/rule_sets/rewrite_sets_model.h"
#include "app_models/routing/rule_sets/rule_lists_model.h"
#include "app_models/shell/toast_center.h"
#include "app_models/testing/fakes.h"
#include "app/tests/repositories_fixture.h"
#include "core_services/core_services.h"
#include "rewrites/rewrite_subscriptions.h"
#include "rewrites/tests/fake_pages.h"
#include "rules/rule_bundles.h"
#include "rules/rule_catalogue.h"
#include "testing/file_size_cap.h"

namespace vindle::app {
namespace {

constexpr rlim_t kCap = 16 * 1024;
constexpr const char* kList = "https://lists.test/ads.list";

class RuleSetStoresTest : public testing::RepositoriesTest {
 protected:
  void SetUp() override {
    RepositoriesTest::SetUp();
    // An entry whose settings and rules are each larger than the cap.
    storage::ConfigEntry entry;
    entry.id = Uuid::random();
    entry.name = "big.conf";
    entry.timestamp = Date::now();
    for (int i = 0; i < 1500; ++i) {
      RoutingRule rule;
      rule.type = RuleType::domainSuffix;
      rule.value = "host" + std::to_string(i) + ".test";
      rule.policy = RulePolicy::Kind::direct;
      entry.configuration.rules.push_back(std::move(rule));
      entry.configuration.hosts["host" + std::to_string(i) + ".test"] = "10.0.0.1";
    }
    ASSERT_TRUE(configs->addEntry(entry));
    entryID = entry.id;
    ASSERT_TRUE(store->storeDirectory());
    directory = *store->storeDirectory();
  }

  AppConfiguration stored() {
    for (const auto& e : configs->entries()) {
      if (e.id == entryID) return e.configuration;
    }
    ADD_FAILURE() << "the entry is gone";
    return {};
  }

  // A module held for install by the real service, as the preview leaves it.
  int heldModule(StoreModules& modules) {
    std::optional<Prepared> answer;
    modules.prepare(QStringLiteral("name: Ads Off\nrules:\n  - DOMAIN-SUFFIX,ads.test,REJECT\n"),
                    QStringLiteral("ads.stoverride"), [&](Prepared p) { answer = std::move(p); });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) {
      ADD_FAILURE() << "no preview";
      return 0;
    }
    if (auto* consent = std::get_if<InstallConsent>(&*answer)) return consent->token;
    ADD_FAILURE() << std::get<QString>(*answer).toStdString();
    return 0;
  }

  // A rewrite set installed beforehand, through the manager the service uses.
  void installAds(rewrites::RewriteSubscriptions& manager) {
    auto prepared = manager.prepare(kList);
    ASSERT_TRUE(std::holds_alternative<rewrites::RewritePreview>(prepared));
    ASSERT_TRUE(manager.install(std::get<rewrites::RewritePreview>(prepared), "Ads").written);
  }

  Uuid entryID;
  std::filesystem::path directory;
};

TEST_F(RuleSetStoresTest, AChangeWhoseEntryIsNotWrittenSaysSoAndKeepsEverything) {
  rewrites::FakePages web;
  web.pages[kList] = "hostname = ads.test\n^https://ads\\.test url reject\n";
  rewrites::RewriteSubscriptions manager(*store, *configs, web, directory);
  ASSERT_NO_FATAL_FAILURE(installAds(manager));
  ASSERT_EQ(manager.records().size(), 1u);
  const QString recordID = QString::fromStdString(manager.records()[0].id);

  int changes = 0;
  StoreRewriteSets sets(*store, *configs, {}, [&] { ++changes; });
  StoreModules modules(*store, *configs, {}, [&] { ++changes; });
  StoreLinkStores links(*store, *configs, CoreServiceAccess::process().servers(), *profiles, std::nullopt);
  StoreRuleLists lists(*store, *configs, [&] { ++changes; });
  const QString list = QString::fromStdString(rules::RuleSubscriptionCatalog::all().at(0).id);
  ASSERT_EQ(links.installRulePack(QStringLiteral("block-trackers")), EntryWrite::written);

  const struct {
    const char* name;
    std::function<EntryWrite()> change;
  } cases[] = {
      {"module install", [&, token = heldModule(modules)] { return modules.install(token); }},
      {"rewrite set removal", [&] { return sets.remove(recordID); }},
      {"rule pack on", [&] { return links.installRulePack(QStringLiteral("block-ads")); }},
      {"rule pack off", [&] { return links.removeRulePack(QStringLiteral("block-trackers")); }},
      {"rule list on", [&] { return lists.toggle(list); }},
  };
  for (const auto& c : cases) {
    const AppConfiguration before = stored();
    const auto records = manager.records();
    const auto packs = rules::rulePackSwitch(*store, *configs).ids();
    const auto subscribed = lists.subscribedIDs();
    EntryWrite outcome = EntryWrite::written;
    {
      vindle::testing::FileSizeCap cap(kCap);
      outcome = c.change();
    }
    EXPECT_EQ(outcome, EntryWrite::notWritten) << c.name;
    const AppConfiguration after = stored();
    EXPECT_EQ(after.rules, before.rules) << c.name;
    EXPECT_EQ(after.urlRewrites, before.urlRewrites) << c.name;
    EXPECT_EQ(after.httpsDecryption.hostnames, before.httpsDecryption.hostnames) << c.name;
    EXPECT_EQ(manager.records(), records) << c.name;
    EXPECT_EQ(rules::rulePackSwitch(*store, *configs).ids(), packs) << c.name;
    EXPECT_EQ(lists.subscribedIDs(), subscribed) << c.name;
  }
  EXPECT_EQ(changes, 0) << "a running tunnel is not told to reload an entry that did not change";

  // With room the same changes are made.
  EXPECT_EQ(modules.install(heldModule(modules)), EntryWrite::written);
  EXPECT_EQ(sets.remove(recordID), EntryWrite::written);
  EXPECT_TRUE(manager.records().empty());
  EXPECT_EQ(links.removeRulePack(QStringLiteral("block-trackers")), EntryWrite::written);
  EXPECT_FALSE(links.isRulePackInstalled(QStringLiteral("block-trackers")));
  EXPECT_EQ(lists.toggle(list), EntryWrite::written);
  EXPECT_TRUE(lists.subscribedIDs().contains(list));
  EXPECT_EQ(changes, 3);
}

// The same refusals seen on the screens: each page opens its failure alert
// with the model's words, and its rows are as they were.
TEST_F(RuleSetStoresTest, EachScreenSaysARefusedChangeInItsAlert) {
  rewrites::FakePages web;
  web.pages[kList] = "hostname = ads.test\n^https://ads\\.test url reject\n";
  rewrites::RewriteSubscriptions manager(*store, *configs, web, directory);
  ASSERT_NO_FATAL_FAILURE(installAds(manager));

  StoreRewriteSets sets(*store, *configs);
  RewriteSetsModel rewriteModel(sets);
  RewriteSetsPage rewritePage(rewriteModel, {});
  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  StoreModules modules(*store, *configs);
  OverrideModulesModel moduleModel(modules, toasts);
  OverrideModulesPage modulePage(moduleModel);
  StoreRuleLists lists(*store, *configs);
  RuleListsModel listModel(lists, QString());
  RuleListsPage listPage(listModel);
  for (QWidget* page : std::initializer_list<QWidget*>{&rewritePage, &modulePage, &listPage}) page->show();

  // The module's preview, open on its page until the import is agreed to.
  QPointer<QDialog> preview;
  auto showPreview = [&] {
    moduleModel.parse(QStringLiteral("name: Ads Off\nrules:\n  - DOMAIN-SUFFIX,ads.test,REJECT\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (preview = modulePage.findChild<QDialog*>(QStringLiteral("installConsent"))) != nullptr; }, 10000));
  };
  const QString list = QString::fromStdString(rules::RuleSubscriptionCatalog::all().at(0).id);
  const QString recordID = rewriteModel.installed().at(0).id;

  const struct {
    const char* name;
    QWidget* page;
    const char* alert;
    std::function<void()> before;  // with room
    std::function<void()> change;
    const char* title;
    const char* text;
  } cases[] = {
      {"rewrite set removal", &rewritePage, "rewriteAlert", {}, [&] { rewriteModel.remove(recordID); }, "Could not remove",
       "The rewrite set could not be removed: the configuration could not be written, so nothing was changed."},
      {"rule list switch", &listPage, "ruleListAlert", {}, [&] { listModel.toggle(list); }, "Could not switch",
       "The rule list could not be switched on: the configuration could not be written, so nothing was changed."},
      {"module install", &modulePage, "moduleAlert", showPreview,
       [&] {
         if (preview) preview->accept();
       },
       "Could Not Import", "The module could not be written to the configuration; nothing was changed."},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    {
      vindle::testing::FileSizeCap cap(kCap);
      c.change();
    }
    // A page on screen opens its alert once the loop runs.
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = c.page->findChild<QMessageBox*>(QLatin1String(c.alert))); }, 10000))
        << c.name;
    EXPECT_EQ(alert->windowTitle().toStdString(), c.title) << c.name;
    EXPECT_EQ(alert->text().toStdString(), c.text) << c.name;
    alert->accept();
  }
  EXPECT_EQ(rewriteModel.installed().size(), 1u);
  EXPECT_EQ(manager.records().size(), 1u);
  EXPECT_FALSE(listModel.isOn(list));
  EXPECT_FALSE(toasts.current()) << "no \"Imported\" toast";
  EXPECT_FALSE(rewriteModel.errorText()) << "an alert dismissed clears its text";
}

}  // namespace
}  // namespace vindle::app
