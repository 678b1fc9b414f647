#include "app_models/routing/geoip_database_model.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "app_models/testing/fake_geoip_database.h"

namespace vindle::app {
namespace {

using Source = GeoIPDatabaseDescription::Source;
using testing::FakeGeoIPDatabases;

QStringList shown(const GeoIPDatabaseDescription& info) {
  QStringList out;
  for (const auto& row : GeoIPDatabaseModel::rows(info)) out << row.label + "=" + row.value;
  return out;
}

TEST(GeoIPDatabase, RowsOfOneDatabase) {
  QLocale::setDefault(QLocale::c());
  const struct {
    const char* name;
    GeoIPDatabaseDescription info;
    QStringList rows;
  } cases[] = {
      {"missing file", {}, {"Type=Not loaded", "Version=Unknown", "Source=Not loaded"}},
      {"unopened file", {"Unknown", {}, 0, 2048, Source::updated},
       {"Type=Unknown", "Version=Unknown", "Source=Updated", "Size=2.0 kB"}},
      {"shipped", FakeGeoIPDatabases::shipped("GeoLite2-ASN"),
       {"Type=GeoLite2-ASN", "Version=" + QLocale::c().toString(QDate(2026, 1, 6), QLocale::ShortFormat),
        "Source=Bundled", "Records=1234567 nodes", "Size=9.8 MB"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.info), c.rows) << c.name;
}

TEST(GeoIPDatabase, OnlyShippedCopies) {
  FakeGeoIPDatabases service;
  GeoIPDatabaseModel model(service);
  EXPECT_FALSE(model.showsRevert());
  EXPECT_FALSE(model.lastUpdated());
  EXPECT_FALSE(model.hasStatus());
  EXPECT_EQ(model.status(), "MaxMind publishes new GeoLite2 builds every Tuesday and Thursday.");
}

// An update installs both databases or neither; a revert returns to the
// shipped copies.
TEST(GeoIPDatabase, UpdateSucceedsOrFailsThenRevert) {
  for (bool fails : {false, true}) {
    FakeGeoIPDatabases service;
    GeoIPDatabaseModel model(service);
    model.startUpdate();
    model.startUpdate();  // one at a time
    ASSERT_EQ(service.pending.size(), 1u);
    EXPECT_TRUE(model.isUpdating());
    service.answer(fails ? std::optional<QString>("The download of GeoLite2-ASN.mmdb failed: refused")
                         : std::nullopt);
    EXPECT_FALSE(model.isUpdating());
    EXPECT_EQ(model.isError(), fails);
    EXPECT_EQ(model.status(), fails ? "The download of GeoLite2-ASN.mmdb failed: refused" : "Updated successfully.");
    const Source expected = fails ? Source::bundled : Source::updated;
    EXPECT_EQ(model.country().source, expected);
    EXPECT_EQ(model.asn().source, expected);
    EXPECT_EQ(model.showsRevert(), !fails);
    EXPECT_EQ(model.lastUpdated().has_value(), !fails);
    if (fails) continue;
    EXPECT_EQ(model.country().buildDate->date(), QDate(2026, 3, 10));

    model.revert();
    EXPECT_EQ(model.country().source, Source::bundled);
    EXPECT_EQ(model.asn().source, Source::bundled);
    EXPECT_FALSE(model.showsRevert());
    EXPECT_FALSE(model.lastUpdated());
    EXPECT_FALSE(model.isError());
    EXPECT_EQ(model.status(), "Reverted to the bundled database.");
  }
}

TEST(GeoIPDatabase, ARevertThatCannotRemoveTheDownloadSaysSoAndKeepsIt) {
  FakeGeoIPDatabases service;
  GeoIPDatabaseModel model(service);
  model.startUpdate();
  service.answer();
  service.revertRefused = true;
  model.revert();
  EXPECT_TRUE(model.isError());
  EXPECT_EQ(model.status().toStdString(), "The downloaded database could not be removed; it is still in use.");
  EXPECT_EQ(model.country().source, Source::updated);
  EXPECT_TRUE(model.showsRevert());
  EXPECT_TRUE(model.lastUpdated());
}

TEST(GeoIPDatabase, RevertShownOnlyWithAnUpdatedCopy) {
  const struct {
    Source country, asn;
    bool revert;
  } cases[] = {
      {Source::missing, Source::bundled, false}, {Source::missing, Source::missing, false},
      {Source::updated, Source::missing, true},  {Source::bundled, Source::updated, true},
  };
  for (const auto& c : cases) {
    FakeGeoIPDatabases service;
    service.countryValue.source = c.country;
    service.asnValue.source = c.asn;
    GeoIPDatabaseModel model(service);
    EXPECT_EQ(model.showsRevert(), c.revert);
  }
}

// A mirror the settings file refuses: the status line says so and the
// mirror shown is the stored one.
TEST(GeoIPDatabase, AMirrorTheStoreRefusesIsSaidAndTheStoredOneStaysShown) {
  FakeGeoIPDatabases service;
  service.customMirror = "https://old.example";
  service.mirrorRefused = true;
  GeoIPDatabaseModel model(service);
  model.saveMirror("https://geo.example/db");
  EXPECT_EQ(model.mirror(), "https://old.example");
  EXPECT_TRUE(model.isError());
  EXPECT_EQ(model.status().toStdString(),
            "The mirror address could not be saved: the settings file could not be written.");
}

TEST(GeoIPDatabase, MirrorSaving) {
  const QString fallback = QString::fromLatin1(FakeGeoIPDatabases::kDefaultMirror);
  const struct {
    QString draft;
    QString mirror;
    QString kind;
  } cases[] = {
      {"  https://geo.example/db  ", "https://geo.example/db", "Custom"},
      {fallback, fallback, "Default"},
      {"", fallback, "Default"},
  };
  for (const auto& c : cases) {
    FakeGeoIPDatabases service;
    service.customMirror = "https://old.example";
    GeoIPDatabaseModel model(service);
    model.saveMirror(c.draft);
    EXPECT_EQ(model.mirror(), c.mirror) << c.draft.toStdString();
    EXPECT_EQ(model.mirrorKind(), c.kind) << c.draft.toStdString();
  }
}

}  // namespace
}  // namespace vindle::app
