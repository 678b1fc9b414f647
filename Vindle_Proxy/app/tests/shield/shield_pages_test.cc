// The Shield pages bind their models: rows lead where they say, buttons
// call the model, the suggestion card takes no room without an offer.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/shell/rows.h"
#include "app/shield/region_suggestion_card.h"
#include "app/shield/rule_store_page.h"
#include "app/shield/shield_page.h"
#include "app_models/testing/fake_shield.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

using testing::FakeShieldServices;

TEST(ShieldPages, HubRowsOpenTheirScreensAndUnbuiltOnesAreHidden) {
  FakeShieldServices services;
  ShieldHubModel model(services, [](const QString& id) { return id == "ruleStore" || id == "regionalRules"; });
  QString opened;
  ShieldPage page(model, [&](const QString& id) { opened = id; });
  page.resize(560, 900);
  page.show();
  EXPECT_FALSE(page.findChild<QWidget*>("shieldRow_modules"));
  EXPECT_FALSE(page.findChild<QWidget*>("shieldRow_streamingMode"));
  auto* row = page.findChild<QWidget*>("shieldRow_ruleStore");
  ASSERT_TRUE(row);
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(opened, "ruleStore");
  // A pack installed elsewhere shows when the hub comes back.
  services.packs = {"block-ads"};
  page.hide();
  page.show();
  bool found = false;
  for (auto* label : page.findChildren<QLabel*>("shieldRowSubtitle"))
    found = found || label->text() == "1 pack installed";
  EXPECT_TRUE(found);
}

// Opened about a pack far down the list: shortly after it shows, that row
// is tinted and scrolled into view.
TEST(ShieldPages, RuleStoreOpenedAboutAPackBringsItIntoView) {
  FakeShieldServices services;
  RuleStoreModel model(services, std::nullopt, QStringLiteral("region-tr-direct"));
  RuleStorePage page(model);
  page.resize(560, 400);
  page.show();
  QTRY_VERIFY(model.highlighted().has_value());
  QApplication::processEvents();
  auto* row = page.findChild<QWidget*>("pack_region-tr-direct");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->styleSheet().isEmpty());
  QTRY_VERIFY(row->visibleRegion().isEmpty() == false);
}

TEST(ShieldPages, RuleStoreButtonInstallsAndRemoves) {
  FakeShieldServices services;
  RuleStoreModel model(services, std::nullopt);
  RuleStorePage page(model);
  page.resize(560, 900);
  page.show();
  auto button = [&] {
    return page.findChild<QWidget*>("pack_block-ads")->findChild<QPushButton*>("packButton");
  };
  ASSERT_TRUE(button());
  EXPECT_EQ(button()->text(), "Install");
  button()->click();
  EXPECT_EQ(services.packs, (std::set<QString>{"block-ads"}));
  EXPECT_EQ(button()->text(), "Remove");
  button()->click();
  EXPECT_TRUE(services.packs.empty());
}

TEST(ShieldPages, SuggestionCardShowsOnlyWithAnOfferAndDismisses) {
  FakeShieldServices services;
  testing::MemoryPreferences prefs;
  RegionSource none{[] { return std::nullopt; }, [] { return std::nullopt; }};
  RegionSuggestionModel model(services, prefs, none);
  QWidget frame;
  auto* card = new RegionSuggestionCard(model, &frame);
  frame.show();
  ASSERT_TRUE(card->isVisible());  // encrypted DNS is not in use
  EXPECT_EQ(card->findChild<QLabel*>("suggestionTitle")->text(), "Encrypt Your DNS");
  card->findChild<QToolButton*>("suggestionDismiss")->click();
  EXPECT_FALSE(card->isVisible());
  EXPECT_EQ(prefs.string(RegionSuggestionModel::kDismissedKey), "feature-encrypted-dns");
}

}  // namespace
}  // namespace vindle::app
