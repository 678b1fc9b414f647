// The configuration editor's pages bound to their models, offscreen, and its
// entry store over a real configuration repository.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "app/profiles/config/config_editor_pages.h"
#include "app/shell/destinations.h"
#include "app/profiles/config/config_entry_store.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/routing/routing_pages.h"
#include "app/tests/repositories_fixture.h"
#include "app/tests/routing_page_fakes.h"
#include "app_models/testing/config_editor_fakes.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/shell/toast_center.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"

namespace vindle::app {
namespace {

using testing::rule;

// With an HTTPS decryption editor the section has its row; what the editor
// writes goes into the working copy, stored when the user comes back.
// An empty script library: the add sheet says so and leads to the library.
TEST(ConfigEditorPages, TheScriptSheetWithoutScriptsLinksToTheLibrary) {
  std::vector<Filter> filters;
  SectionBinding<std::vector<Filter>> binding{&filters, {}};
  struct Case {
    QStringList scripts;
    bool withLibrary;
    bool link;
  } cases[] = {{{}, true, true}, {{}, false, false}, {{QStringLiteral("prices.js")}, true, false}};
  for (const auto& c : cases) {
    FilterFormModel form(binding, [&c] { return c.scripts; });
    int opened = 0;
    std::unique_ptr<FormSheet> sheet(
        makeFilterSheet(form, nullptr, c.withLibrary ? std::function<void()>([&] { ++opened; }) : nullptr));
    auto* link = sheet->findChild<QPushButton*>("openScriptLibrary");
    EXPECT_EQ(link != nullptr, c.link);
    if (!link) continue;
    sheet->show();
    link->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_FALSE(sheet->isVisible());
  }
}

TEST(ConfigEditorPages, TheHttpsDecryptionRowOpensItsEditorOverTheEntry) {
  testing::FakeConfigEntries store;
  testing::FakeRoutingConfigs configs;
  EditedEntry entry{"e1", "Work.conf", {}};
  entry.configuration.httpsDecryption.enabled = true;
  entry.configuration.httpsDecryption.hostnames = {"a.example", "b.example"};
  store.stored["e1"] = entry;
  ConfigDetailModel model(store, configs, "e1");
  std::optional<SectionBinding<HTTPSDecryption>> bound;
  ConfigEditorPage page(model, builtSectionEditors([] { return QStringList(); },
                                                   [&](SectionBinding<HTTPSDecryption> section) -> QWidget* {
                                                     bound = section;
                                                     return new QWidget;
                                                   }));
  page.show();
  auto* row = page.findChild<QPushButton*>("section.HTTPS Decryption");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->findChild<QLabel*>("count")->text(), "2");
  row->click();
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->get().hostnames.size(), 2u);
  bound->get().hostnames.push_back("c.example");
  bound->write();
  page.stack()->pop();
  ASSERT_EQ(store.saves.size(), 1u);
  EXPECT_EQ(store.saves[0].configuration.httpsDecryption.hostnames.size(), 3u);
}

TEST(ConfigEditorPages, ARuleEditedInItsListIsStoredWhenTheUserComesBack) {
  testing::FakeConfigEntries store;
  testing::FakeRoutingConfigs configs;
  EditedEntry entry{"e1", "Work.conf", {}};
  entry.configuration.rules = {rule(RuleType::domain, "a.example", RulePolicy::Kind::direct),
                               rule(RuleType::final, std::nullopt)};
  store.stored["e1"] = entry;
  ConfigDetailModel model(store, configs, "e1");
  ConfigEditorPage page(model, builtSectionEditors([] { return QStringList{QStringLiteral("prices.js")}; }));
  page.show();

  auto* rulesRow = page.findChild<QPushButton*>("section.Rule");
  ASSERT_TRUE(rulesRow);
  // Sections without an editor have no row.
  EXPECT_FALSE(page.findChild<QPushButton*>("section.HTTPS Decryption"));
  rulesRow->click();
  ASSERT_EQ(page.stack()->depth(), 2);
  auto* editor = page.stack()->currentWidget()->findChild<RuleEditorPage*>();
  ASSERT_TRUE(editor);
  editor->findChild<QToolButton*>("delete.1")->click();
  EXPECT_TRUE(store.saves.empty());
  page.stack()->pop();
  ASSERT_EQ(store.saves.size(), 1u);
  ASSERT_EQ(store.saves[0].configuration.rules.size(), 1u);
  EXPECT_EQ(store.saves[0].configuration.rules[0].type, RuleType::final);
  QApplication::processEvents();
  auto* count = page.findChild<QPushButton*>("section.Rule")->findChild<QLabel*>("count");
  EXPECT_EQ(count->text(), "1");
}

TEST(ConfigEditorPages, TheRuleFormSavesOnlyWhenValid) {
  std::vector<RoutingRule> rules;
  RuleFormModel form(SectionBinding<std::vector<RoutingRule>>{&rules, {}}, std::nullopt);
  RuleFormDialog dialog(form);
  auto* save = dialog.findChild<QPushButton*>("save");
  auto* value = dialog.findChild<QLineEdit*>("value");
  EXPECT_FALSE(save->isEnabled());
  QTest::keyClicks(value, "  ");
  EXPECT_FALSE(save->isEnabled());
  EXPECT_TRUE(dialog.findChild<QLabel*>("problem")->isVisibleTo(&dialog));
  QTest::keyClicks(value, "x.example ");
  EXPECT_TRUE(save->isEnabled());
  save->click();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].value, "x.example");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The add form opens with the cursor in the value, so a rule is typed at
// once; an edit of a rule without a value field starts on the type.
TEST(ConfigEditorPages, TheRuleFormOpensInTheValueField) {
  std::vector<RoutingRule> rules;
  RuleFormModel form(SectionBinding<std::vector<RoutingRule>>{&rules, {}}, std::nullopt);
  RuleFormDialog dialog(form);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QLineEdit*>("value"));
  QTest::keyClicks(dialog.focusWidget(), "typed.example");
  EXPECT_EQ(form.value(), "typed.example");
}

TEST(ConfigEditorPages, SearchNarrowsTheRowsAndTheRuleTestAnswers) {
  std::vector<RoutingRule> rules{rule(RuleType::domainSuffix, "ads.example", RulePolicy::Kind::reject),
                                 rule(RuleType::domain, "b.example", RulePolicy::Kind::direct)};
  RuleEditorModel model(SectionBinding<std::vector<RoutingRule>>{&rules, {}});
  RuleEditorPage page(model, [](std::optional<int>) {});
  QTest::keyClicks(page.findChild<QLineEdit*>("search"), " reject ");
  QApplication::processEvents();
  EXPECT_TRUE(page.findChild<QPushButton*>("rule.1"));
  EXPECT_FALSE(page.findChild<QPushButton*>("rule.2"));
  EXPECT_FALSE(page.findChild<QToolButton*>("moveDown.1"));  // no moving while filtered

  RuleTestModel test(rules);
  RuleTestDialog dialog(test);
  auto* url = dialog.findChild<QLineEdit*>("url");
  url->clear();
  QTest::keyClicks(url, "example.com");
  dialog.findChild<QPushButton*>("test")->click();
  EXPECT_EQ(dialog.findChild<QLabel*>("result")->text(), "Invalid URL");
  url->clear();
  QTest::keyClicks(url, "https://www.ads.example/");
  dialog.findChild<QPushButton*>("test")->click();
  EXPECT_EQ(dialog.findChild<QLabel*>("result")->text(), "REJECT");
}

TEST(ConfigEditorPages, ShowMoreAddsThePageAndKeepsTheRowsBuilt) {
  std::vector<RoutingRule> rules;
  for (int i = 0; i < 400; ++i) rules.push_back(rule(RuleType::domain, "r" + std::to_string(i) + ".example"));
  RuleEditorModel model(SectionBinding<std::vector<RoutingRule>>{&rules, {}});
  RuleEditorPage page(model, [](std::optional<int>) {});
  auto* first = page.findChild<QPushButton*>("rule.1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(page.findChild<QPushButton*>("rule.150"));
  EXPECT_FALSE(page.findChild<QPushButton*>("rule.151"));
  page.findChild<QPushButton*>("showMore")->click();
  QApplication::processEvents();
  EXPECT_EQ(page.findChild<QPushButton*>("rule.1"), first);
  EXPECT_TRUE(page.findChild<QPushButton*>("rule.300"));
  EXPECT_FALSE(page.findChild<QPushButton*>("rule.301"));
  EXPECT_EQ(page.findChild<QPushButton*>("showMore")->text(), "Show 100 more");
  page.findChild<QPushButton*>("showAll")->click();
  QApplication::processEvents();
  EXPECT_TRUE(page.findChild<QPushButton*>("rule.400"));
  EXPECT_FALSE(page.findChild<QPushButton*>("showMore"));
  // Deleting a row of the added page still deletes the right rule.
  page.findChild<QToolButton*>("delete.399")->click();
  QApplication::processEvents();
  ASSERT_EQ(rules.size(), 399u);
  EXPECT_EQ(rules[397].value, "r397.example");
  EXPECT_EQ(rules[398].value, "r399.example");
}

TEST(ConfigEditorPages, AConfigurationFileOpensItsEditorOnlyWhenTheScreenIsRegistered) {
  testing::RoutingPageFakes f;
  f.configs.list = {{"id-1", "Work.conf", QDateTime::currentDateTime(), 3}};
  f.model.reload();
  {
    RoutingPage page(f.services());  // no destinations registered yet
    EXPECT_FALSE(page.findChild<QToolButton*>("editConfig.Work.conf"));
  }
  QStringList opened;
  f.destinations.add("configEditor", [&](QWidget*) -> QWidget* {
    opened << f.destinations.argument();
    return nullptr;
  });
  RoutingPage page(f.services());
  auto* edit = page.findChild<QToolButton*>("editConfig.Work.conf");
  ASSERT_TRUE(edit);
  edit->click();
  EXPECT_EQ(opened, QStringList{"id-1"});
  EXPECT_TRUE(f.destinations.argument().isEmpty());  // only while the page is made
}

using ConfigEntryStoreTest = testing::RepositoriesTest;

TEST_F(ConfigEntryStoreTest, SavingKeepsTheEntrysOtherFieldsAndReloadsOnlyForTheActiveOne) {
  storage::ConfigEntry first;
  first.id = Uuid::random();
  first.name = "First";
  first.timestamp = Date::fromUnixSeconds(1'700'000'000);
  first.sourceURL = "https://example.com";
  configs->addEntry(first);  // the first entry becomes the active one
  storage::ConfigEntry second = first;
  second.id = Uuid::random();
  second.name = "Second";
  configs->addEntry(second);
  int reloads = 0;
  RepositoryConfigEntries entries(*configs, [&] { ++reloads; });

  const QString firstID = QString::fromStdString(first.id.string());
  auto loaded = entries.load(firstID);
  ASSERT_TRUE(loaded);
  loaded->configuration.rules.push_back(rule(RuleType::domain, "x.example"));
  entries.save(*loaded);
  EXPECT_EQ(reloads, 1);
  auto second_ = entries.load(QString::fromStdString(second.id.string()));
  entries.save(*second_);
  EXPECT_EQ(reloads, 1);

  const auto stored = configs->entries();
  ASSERT_EQ(stored.size(), 2u);
  const auto& saved = stored[0].id == first.id ? stored[0] : stored[1];
  EXPECT_EQ(saved.configuration.rules.size(), 1u);
  EXPECT_EQ(saved.timestamp, first.timestamp);
  EXPECT_EQ(saved.sourceURL, first.sourceURL);
  EXPECT_FALSE(entries.load("not-an-id"));
}

}  // namespace
}  // namespace vindle::app
