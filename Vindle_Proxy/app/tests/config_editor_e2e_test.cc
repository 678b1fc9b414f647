// The configuration editor over the real store, offscreen: a rule added
// through the active entry's detail screen and a header rewrite added through
// the active entry's header rewrite list are what the terminal program's
// "config export" writes and what its engine configuration carries.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/config_editor_pages.h"
#include "app/config_entry_store.h"
#include "app/config_section_pages.h"
#include "app/routing_pages.h"
#include "app_models/testing/routing_fakes.h"
#include "storage/config_repository.h"
#include "storage_fixture.h"
#include "testing/child_process.h"

namespace vindle::app {
namespace {

using vindle::testing::shell;

class ConfigEditorEndToEnd : public storage::testing::StorageTest {};

// Runs `fill` on the sheet that `open` presents (a modal dialog).
void withSheet(const std::function<void()>& open, const std::function<void(QDialog&)>& fill) {
  bool filled = false;
  QTimer::singleShot(0, [&] {
    auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!sheet) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) sheet = d;
      }
    }
    ASSERT_TRUE(sheet);
    fill(*sheet);
    filled = true;
  });
  open();
  EXPECT_TRUE(filled);
}

TEST_F(ConfigEditorEndToEnd, EditsOfTheActiveEntryReachExportAndTheEngineConfiguration) {
  auto& repository = storage::ConfigRepository::shared();
  const storage::ConfigEntry created = repository.ensureDefaultEntry();
  repository.setActiveConfigID(created.id);
  const QString id = QString::fromStdString(created.id.string());
  int reloads = 0;
  RepositoryConfigEntries entries(repository, [&] { ++reloads; });
  testing::FakeRoutingConfigs configs;
  configs.active = id;

  // A rule through the detail screen: Rule, "+", the form, Save, Back.
  ConfigDetailModel detail(entries, configs, id);
  ASSERT_TRUE(detail.isValid());
  ConfigEditorPage page(detail, builtSectionEditors([] { return QStringList(); }));
  page.show();
  page.findChild<QPushButton*>(QStringLiteral("section.Rule"))->click();
  auto* editor = page.stack()->currentWidget()->findChild<RuleEditorPage*>();
  ASSERT_TRUE(editor);
  withSheet([&] { editor->findChild<QToolButton*>(QStringLiteral("addRule"))->click(); },
            [](QDialog& sheet) {
              auto* type = sheet.findChild<QComboBox*>(QStringLiteral("type"));
              type->setCurrentIndex(type->findText(QStringLiteral("DOMAIN")));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("value")), QStringLiteral(" edited.example "));
              auto* policy = sheet.findChild<QComboBox*>(QStringLiteral("policy"));
              policy->setCurrentIndex(policy->findData(QStringLiteral("REJECT")));
              sheet.findChild<QPushButton*>(QStringLiteral("save"))->click();
            });
  page.stack()->findChild<QToolButton*>(QStringLiteral("navigationBack"))->click();
  EXPECT_EQ(reloads, 1);

  // A header rewrite through the active entry's list: stored at once.
  ActiveEntrySections active(entries, id);
  ASSERT_TRUE(active.isValid());
  std::unique_ptr<QWidget> headers(makeHeaderRewriteEditorPage(active.binding(&AppConfiguration::headerRewrites), nullptr));
  headers->show();
  withSheet([&] { headers->findChild<QToolButton*>(QStringLiteral("add"))->click(); },
            [](QDialog& sheet) {
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("urlPattern")),
                               QStringLiteral("^https://api\\.example\\.com/"));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("headerName")), QStringLiteral("X-Edited"));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("value")), QStringLiteral("yes"));
              sheet.findChild<QPushButton*>(QStringLiteral("save"))->click();
            });
  EXPECT_EQ(reloads, 2);

  const std::string exported = shell(std::string(VINDLE_CLI_BINARY) + " config export " + id.toStdString() + " 2>&1");
  EXPECT_NE(exported.find("DOMAIN,edited.example,REJECT"), std::string::npos) << exported;
  EXPECT_NE(exported.find("X-Edited"), std::string::npos) << exported;
  const std::string engine = shell(std::string(VINDLE_CLI_BINARY) + " engine-config --mode config 2>&1");
  EXPECT_NE(engine.find("edited.example"), std::string::npos) << engine;
  EXPECT_NE(engine.find("X-Edited"), std::string::npos) << engine;
}

}  // namespace
}  // namespace vindle::app
