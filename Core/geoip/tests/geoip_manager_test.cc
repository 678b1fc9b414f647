#include "geoip/geoip_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "geoip/tests/fixtures.h"
#include "testing/test_directory.h"

namespace vindle::geoip {
namespace {

namespace fs = std::filesystem;

class GeoIPManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::fixtureDirectory().empty()) GTEST_SKIP() << "libmaxmind-db-writer-perl is needed";
    paths_.databaseDirectory = root_ / "store" / "GeoIP";
    paths_.bundledDirectory = root_ / "share";
    fs::create_directories(*paths_.databaseDirectory);
    fs::create_directories(*paths_.bundledDirectory);
  }
  void put(const fs::path& dir, const std::string& fixtureName, const std::string& as) {
    fs::copy_file(testing::fixture(fixtureName), dir / as, fs::copy_options::overwrite_existing);
  }
  GeoIPManager make() {
    return GeoIPManager(paths_, [this](const std::string& line) { lines_.push_back(line); });
  }

  vindle::testing::TempDirectory scratch_{"vindle-geoip-svc"};
  const fs::path root_ = scratch_.path();
  GeoIPPaths paths_;
  std::vector<std::string> lines_;
};

TEST_F(GeoIPManagerTest, WithoutDatabasesOnlyIPv4LiteralsUseTheFallbackTable) {
  auto manager = make();
  EXPECT_EQ(manager.countryDatabaseInfo(), GeoIPDatabaseInfo::notLoaded());
  EXPECT_EQ(manager.asnDatabaseInfo().source, GeoIPDatabaseSource::missing);
  EXPECT_EQ(manager.selfTestText(), "no-db");
  struct Case {
    const char* address;
    std::optional<std::string> code;
  } cases[] = {
      {"1.2.3.4", "US"},       {"114.5.6.7", "CN"},      {"11.1.1.1", std::nullopt},
      {"2001:db8::1", std::nullopt}, {"", std::nullopt},
      // A host name is not an address, whatever its first label.
      {"8.example.com", std::nullopt}, {"1.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(manager.countryCode(c.address), c.code) << c.address;
  EXPECT_EQ(manager.asnNumber("203.0.113.9"), std::nullopt);
}

TEST_F(GeoIPManagerTest, TheDatabaseAnswersBeforeTheFallbackTable) {
  put(*paths_.bundledDirectory, "Country.mmdb", "Country.mmdb");
  put(*paths_.bundledDirectory, "ASN.mmdb", "ASN.mmdb");
  auto manager = make();
  EXPECT_EQ(manager.countryCode("203.0.113.9"), "US");
  EXPECT_EQ(manager.countryCode("1.2.3.4"), "DE");   // covered: the table's "US" is not consulted
  EXPECT_EQ(manager.countryCode("8.8.4.4"), "US");   // uncovered: the table answers
  EXPECT_EQ(manager.countryCode("2001:db8:1::1"), "DE");
  EXPECT_EQ(manager.asnNumber("203.0.113.9"), 64500);
  EXPECT_EQ(manager.asnOrganization("2001:db8:1::9"), "Example Six");
  EXPECT_EQ(manager.countryDatabaseInfo().databaseType, "GeoLite2-Country");
  EXPECT_EQ(manager.countryDatabaseInfo().source, GeoIPDatabaseSource::bundled);
  EXPECT_EQ(manager.selfTestText(), "1.1.1.1 -> iso=nil");
}

TEST_F(GeoIPManagerTest, AnUpdatedCopyTakesPrecedenceFileByFile) {
  put(*paths_.bundledDirectory, "Country.mmdb", "Country.mmdb");
  put(*paths_.bundledDirectory, "ASN.mmdb", "ASN.mmdb");
  put(*paths_.databaseDirectory, "ASN.mmdb", "ASN.mmdb");
  auto manager = make();
  EXPECT_EQ(manager.asnDatabaseInfo().source, GeoIPDatabaseSource::updated);
  EXPECT_EQ(manager.countryDatabaseInfo().source, GeoIPDatabaseSource::bundled);
  EXPECT_GT(manager.asnDatabaseInfo().fileSizeBytes, 0);
  EXPECT_GT(*manager.asnDatabaseInfo().buildDate, 0);
}

TEST_F(GeoIPManagerTest, ACorruptUpdatedCopyIsDescribedAsUnknown) {
  std::ofstream(*paths_.databaseDirectory / "Country.mmdb") << "garbage";
  auto manager = make();
  auto info = manager.countryDatabaseInfo();
  EXPECT_EQ(info.databaseType, "Unknown");
  EXPECT_EQ(info.fileSizeBytes, 7);
  EXPECT_EQ(info.source, GeoIPDatabaseSource::updated);
  EXPECT_EQ(manager.selfTestText(), "no-db");
  EXPECT_EQ(manager.countryCode("1.2.3.4"), "US");
}

TEST_F(GeoIPManagerTest, AReloadSwapsTheReaders) {
  auto manager = make();
  EXPECT_EQ(manager.countryCode("203.0.113.9"), std::nullopt);
  put(*paths_.databaseDirectory, "Country.mmdb", "Country.mmdb");
  manager.reload();
  EXPECT_EQ(manager.countryCode("203.0.113.9"), "US");
  EXPECT_EQ(manager.countryDatabaseInfo().source, GeoIPDatabaseSource::updated);
}

TEST_F(GeoIPManagerTest, FlagsAreLoggedOncePerAddressWithABoundedMemory) {
  auto manager = make();
  lines_.clear();
  EXPECT_EQ(manager.flagForHost("1.2.3.4"), "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8");
  EXPECT_EQ(manager.flagForHost("1.2.3.4"), "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8");
  EXPECT_EQ(manager.flagForHost("11.0.0.1"), std::nullopt);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "[GEOIP] flag host=1.2.3.4 -> country=US flag=\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 (db source=missing)");
  EXPECT_EQ(lines_[1], "[GEOIP] flag host=11.0.0.1 -> country=nil flag=\xF0\x9F\x8C\x90 (db source=missing)");
  // Past the bound the oldest address is forgotten and logged again.
  for (size_t i = 0; i < GeoIPManager::kLoggedFlagLimit; ++i) manager.flagForHost("10.9." + std::to_string(i));
  lines_.clear();
  manager.flagForHost("1.2.3.4");
  EXPECT_EQ(lines_.size(), 1u);
}

TEST(CountryFlagTest, CaseDoesNotMatterAndEmptyGivesEmpty) {
  EXPECT_EQ(countryFlagEmoji("de"), countryFlagEmoji("DE"));
  EXPECT_EQ(countryFlagEmoji("DE"), "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
  EXPECT_EQ(countryFlagEmoji(""), "");
}

TEST(IntegerValueTest, NumbersAndDecimalTexts) {
  nlohmann::json values[] = {42, -7, "+12", "-3", "x1", nlohmann::json(), 9.9};
  std::int64_t expected[] = {42, -7, 12, -3, 0, 0, 9};
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(integerValue(&values[i]), expected[i]) << values[i];
  EXPECT_EQ(integerValue(nullptr), 0);
}

}  // namespace
}  // namespace vindle::geoip
