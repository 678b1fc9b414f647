// The ad-block page binds its inputs to its model: offscreen, over the
// in-memory store.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/shield/adblock_page.h"
#include "app_models/testing/fake_adblock.h"

namespace vindle::app {
namespace {

const QString kOwn = QStringLiteral("https://my.example/list.txt");

// The page over its model and `store` (filled first), shown offscreen.
struct ShownPage {
  explicit ShownPage(testing::FakeAdBlockStore& store) : model(store), page(model, {}) { page.show(); }
  AdBlockSettingsModel model;
  AdBlockPage page;
};

TEST(AdBlockPage, OwnAddressThenPresetAsksAndReplaces) {
  testing::FakeAdBlockStore store;
  ShownPage shown(store);
  AdBlockPage& page = shown.page;
  auto* endpoint = page.findChild<QLineEdit*>(QStringLiteral("adBlockEndpoint"));
  auto* preset = page.findChild<QComboBox*>(QStringLiteral("adBlockPreset"));
  ASSERT_TRUE(endpoint && preset);
  EXPECT_EQ(preset->currentData().toString(), "standard");
  endpoint->clear();
  QTest::keyClicks(endpoint, kOwn);
  QTest::keyClick(endpoint, Qt::Key_Return);
  EXPECT_EQ(preset->currentData().toString(), "custom");
  EXPECT_EQ(store.endpointValue, kOwn);

  preset->setCurrentIndex(preset->findData(QStringLiteral("standard")));
  emit preset->activated(preset->currentIndex());
  auto* question = page.findChild<QMessageBox*>(QStringLiteral("adBlockReplaceQuestion"));
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(store.presetValue, "standard");
  for (QAbstractButton* button : question->buttons()) {
    if (question->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
  }
  QApplication::processEvents();
  EXPECT_EQ(endpoint->text(), QString::fromLatin1(testing::FakeAdBlockStore::kStandard));
  EXPECT_EQ(store.endpointValue, endpoint->text());
}

TEST(AdBlockPage, SwitchOffHidesAllButTheSwitch) {
  testing::FakeAdBlockStore store;
  store.rules = 10;
  ShownPage shown(store);
  AdBlockPage& page = shown.page;
  auto* endpoint = page.findChild<QLineEdit*>(QStringLiteral("adBlockEndpoint"));
  EXPECT_TRUE(endpoint->isVisibleTo(&page));
  page.findChild<QCheckBox*>(QStringLiteral("adBlockEnabled"))->click();
  EXPECT_FALSE(store.enabledValue);
  EXPECT_FALSE(endpoint->isVisibleTo(&page));
  EXPECT_TRUE(store.refreshed.isEmpty());
}

TEST(AdBlockPage, UpdateButtonWaitsForTheRefresh) {
  testing::FakeAdBlockStore store;
  ShownPage shown(store);
  AdBlockPage& page = shown.page;
  auto* update = page.findChild<QPushButton*>(QStringLiteral("adBlockUpdate"));
  update->click();
  EXPECT_FALSE(update->isEnabled());
  store.answer({42, {}, {}});
  EXPECT_TRUE(update->isEnabled());
  EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("adBlockResult"))->text().contains("42"));
}

TEST(AdBlockPage, AllowListEditorSavesNormalisedEntries) {
  testing::FakeAdBlockStore store;
  ShownPage shown(store);
  AdBlockPage& page = shown.page;
  page.findChild<QPushButton*>(QStringLiteral("adBlockAllowlist"))->click();
  auto* dialog = page.findChild<QDialog*>(QStringLiteral("adBlockAllowlistEditor"));
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral(" Ads.Example \n\nb.example"));
  EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("adBlockAllowlist"))->text(), "Allowed Domains: 2");
  dialog->findChild<QDialogButtonBox*>()->buttons().front()->click();
  EXPECT_EQ(store.allowlistJoined, "ads.example,b.example");
}

}  // namespace
}  // namespace vindle::app
