// The stores behind incoming links, over real repositories in a fresh
// shared directory: configuration entries (remote scripts arrive off) and
// MaxMind databases (only a readable one replaces the copy in use).

#include "app/profiles/link_stores.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

#include "geoip/tests/fixtures.h"
#include "app/tests/repositories_fixture.h"
#include "core_services/core_services.h"
#include "storage/server_repository.h"

namespace vindle::app {
namespace {

class LinkStoresTest : public testing::RepositoriesTest {
 protected:
  void SetUp() override {
    RepositoriesTest::SetUp();
    links = std::make_unique<StoreLinkStores>(*store, *configs, CoreServiceAccess::process().servers(), *profiles,
                                              root() / "GeoIP");
  }
  std::unique_ptr<StoreLinkStores> links;
};

TEST_F(LinkStoresTest, ConfigurationEntryCountsItsItemsAndKeepsRemoteScriptsOff) {
  const QString text = QStringLiteral(
      "[Rule]\nDOMAIN,ads.example,REJECT\n[Script]\n"
      "remote = type=http-response,pattern=^https://a.example,script-path=https://scripts.example/x.js\n"
      "local = type=http-request,pattern=^https://b.example,script-path=local.js\n");
  ASSERT_EQ(links->importConfiguration(text, QStringLiteral("Office"), std::nullopt), LinkStores::ConfigurationOutcome(3));
  const auto entries = configs->entries();
  const auto entry = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "Office"; });
  ASSERT_NE(entry, entries.end());
  ASSERT_EQ(entry->configuration.filters.size(), 2u);
  for (const Filter& filter : entry->configuration.filters) {
    EXPECT_EQ(filter.enabled, filter.scriptPath == "local.js") << filter.scriptPath;
  }
  // Nothing usable: nothing stored.
  const auto before = configs->entries().size();
  EXPECT_EQ(links->importConfiguration(QStringLiteral("[General]\nloglevel = notify\n"), QStringLiteral("Empty"),
                                       std::nullopt),
            LinkStores::ConfigurationOutcome(0));
  EXPECT_EQ(configs->entries().size(), before);
}

// A list of entries that cannot be written (a folder stands where its file
// goes): the import says so instead of counting items nobody stored.
TEST_F(LinkStoresTest, AnEntryTheStoreCannotWriteIsToldAndNotCounted) {
  auto list = store->fileURL(storage::ConfigRepository::kEntriesKey);
  ASSERT_TRUE(list);
  std::filesystem::create_directories(*list / "in-the-way");
  const auto outcome =
      links->importConfiguration(QStringLiteral("[Rule]\nDOMAIN,ads.example,REJECT\n"), QStringLiteral("Office"), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<QString>(outcome));
  EXPECT_EQ(std::get<QString>(outcome), QStringLiteral("The configuration entry could not be written to the shared folder."));
  EXPECT_TRUE(configs->entryHeads().empty());
  EXPECT_FALSE(configs->activeConfigID());
}

TEST_F(LinkStoresTest, InlineMapLocalAnswersAreWrittenBesideTheEntry) {
  const QString module = QStringLiteral(
      "#!name=Answers\n[Map Local]\n"
      "^https?://api\\.example\\.com/config data-type=text data=\"{}\" header=\"Content-Type:application/json\"\n"
      "^https?://ads\\.example\\.com/pixel data-type=tiny-gif\n");
  ASSERT_EQ(links->importConfiguration(module, QStringLiteral("Answers"), std::nullopt), LinkStores::ConfigurationOutcome(2));
  const auto entries = configs->entries();
  const auto entry = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "Answers"; });
  ASSERT_NE(entry, entries.end());
  ASSERT_EQ(entry->configuration.mapLocal.size(), 2u);
  auto folder = store->storeDirectory();
  ASSERT_TRUE(folder);
  for (const MapLocal& answer : entry->configuration.mapLocal) {
    const auto file = *folder / "MapLocal" / answer.file;
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
  EXPECT_EQ(read(*folder / "MapLocal" / entry->configuration.mapLocal[0].file), "{}");
}

TEST_F(LinkStoresTest, OnlyAReadableDatabaseReplacesTheOneInUse) {
  const std::string asn = geoip::testing::fixture("ASN.mmdb");
  ASSERT_FALSE(asn.empty());
  QFile fixture(QString::fromStdString(asn));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray database = fixture.readAll();
  ASSERT_EQ(links->installGeoIPDatabase(database, true), std::nullopt);
  const auto installed = root() / "GeoIP" / "ASN.mmdb";
  EXPECT_EQ(read(installed), database.toStdString());

  for (const QByteArray& bad : {QByteArray(4096, '\x5a'), QByteArray(), database.left(database.size() / 2)}) {
    EXPECT_TRUE(links->installGeoIPDatabase(bad, true).has_value()) << bad.size();
    EXPECT_EQ(read(installed), database.toStdString()) << bad.size();
  }
  // No candidate file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(root() / "GeoIP")) ++files;
  EXPECT_EQ(files, 1);
  EXPECT_FALSE(std::filesystem::exists(root() / "GeoIP" / "Country.mmdb"));
}

}  // namespace
}  // namespace vindle::app
