// The GeoIP database page binds its buttons and the mirror editor to its
// model: offscreen, over the in-memory databases.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/routing/geoip_database_page.h"
#include "app/routing/geoip_database_service.h"
#include "geoip/geoip_manager.h"
#include "app_models/testing/fake_geoip_database.h"

namespace vindle::app {
namespace {

// The one description the GeoIP page and the Routing screen's GeoIP row show.
TEST(GeoIPDatabaseDescription, CarriesTheFilesFiguresDateAndSource) {
  using geoip::GeoIPDatabaseSource;
  using Source = GeoIPDatabaseDescription::Source;
  struct Case {
    const char* name;
    geoip::GeoIPDatabaseInfo info;
    Source source;
  };
  geoip::GeoIPDatabaseInfo bundled;
  bundled.databaseType = "GeoLite2-Country";
  bundled.buildDate = 1'766'880'000;
  bundled.nodeCount = 1'234'567;
  bundled.fileSizeBytes = 9'876'543;
  bundled.source = GeoIPDatabaseSource::bundled;
  geoip::GeoIPDatabaseInfo updated = bundled;
  updated.source = GeoIPDatabaseSource::updated;
  geoip::GeoIPDatabaseInfo undated = bundled;
  undated.buildDate.reset();
  undated.databaseType = "Unknown";
  const Case cases[] = {
      {"bundled", bundled, Source::bundled},
      {"updated", updated, Source::updated},
      {"no build date", undated, Source::bundled},
      {"not loaded", geoip::GeoIPDatabaseInfo::notLoaded(), Source::missing},
  };
  for (const auto& c : cases) {
    const GeoIPDatabaseDescription d = describeGeoIPDatabase(c.info);
    EXPECT_EQ(d.type.toStdString(), c.info.databaseType) << c.name;
    EXPECT_EQ(d.source, c.source) << c.name;
    EXPECT_EQ(d.nodeCount, c.info.nodeCount) << c.name;
    EXPECT_EQ(d.fileSizeBytes, c.info.fileSizeBytes) << c.name;
    ASSERT_EQ(d.buildDate.has_value(), c.info.buildDate.has_value()) << c.name;
    if (d.buildDate) EXPECT_EQ(d.buildDate->toSecsSinceEpoch(), *c.info.buildDate) << c.name;
  }
}

TEST(GeoIPDatabasePage, UpdateShowsRevertWhichReturnsToTheShippedCopies) {
  testing::FakeGeoIPDatabases service;
  GeoIPDatabaseModel model(service);
  GeoIPDatabasePage page(model);
  page.show();
  EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("geoipRevert")), nullptr);
  page.findChild<QPushButton*>(QStringLiteral("geoipUpdate"))->click();
  EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("geoipUpdate"))->isEnabled());
  service.answer();
  auto* revert = page.findChild<QPushButton*>(QStringLiteral("geoipRevert"));
  ASSERT_NE(revert, nullptr);
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("geoipStatus"))->text(), "Updated successfully.");
  revert->click();
  QApplication::processEvents();
  EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("geoipRevert")), nullptr);
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("geoipStatus"))->text(), "Reverted to the bundled database.");
}

TEST(GeoIPDatabasePage, MirrorEditorCancelsOrSavesTheDraft) {
  for (bool save : {false, true}) {
    testing::FakeGeoIPDatabases service;
    service.customMirror = QStringLiteral("https://old.example");
    GeoIPDatabaseModel model(service);
    GeoIPDatabasePage page(model);
    page.show();
    page.findChild<QPushButton*>(QStringLiteral("geoipMirror"))->click();
    auto* editor = page.findChild<QDialog*>(QStringLiteral("geoipMirrorEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLineEdit*>()->text(), "https://old.example");
    editor->findChild<QPushButton*>(QStringLiteral("geoipMirrorReset"))->click();
    auto* buttons = editor->findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : buttons->buttons()) {
      const bool accepts = buttons->buttonRole(button) == QDialogButtonBox::AcceptRole;
      if (accepts == save) {
        button->click();
        break;
      }
    }
    QApplication::processEvents();
    EXPECT_EQ(service.hasCustomMirror(), !save);
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("geoipMirrorAddress"))->text(), service.mirror());
  }
}

}  // namespace
}  // namespace vindle::app
