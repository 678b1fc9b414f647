#include "geoip/geoip_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "geoip/tests/fixtures.h"

namespace vindle::geoip {
namespace {

using testing::fixture;

class GeoIPReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::fixtureDirectory().empty()) GTEST_SKIP() << "libmaxmind-db-writer-perl is needed";
  }
  std::shared_ptr<GeoIPReader> open(const std::string& name) {
    auto r = GeoIPReader::open(fixture(name));
    EXPECT_TRUE(r.ok()) << (r.error ? mmdbStatusText(r.error->status) : "");
    return r.ok() ? *r.value : nullptr;
  }
};

TEST_F(GeoIPReaderTest, CoveredAddressGivesTheWholeRecord) {
  auto reader = open("Country.mmdb");
  ASSERT_TRUE(reader);
  auto record = reader->lookup("203.0.113.9");
  ASSERT_TRUE(record.ok()) << record.error->reason.value_or(std::string(mmdbStatusText(record.error->status)));
  const auto& r = *record.value;
  EXPECT_EQ(r["country"]["iso_code"], "US");
  EXPECT_EQ(r["country"]["names"]["de"], "Vereinigte Staaten");
  EXPECT_EQ(r["country"]["geoname_id"].get<std::uint32_t>(), 6252001u);
  EXPECT_EQ(r["country"]["is_in_european_union"], false);
  EXPECT_DOUBLE_EQ(r["location"]["latitude"].get<double>(), 37.751);
  EXPECT_EQ(r["offset"].get<int>(), -5);
  EXPECT_EQ(r["population"].get<std::uint64_t>(), 331000000u);
  EXPECT_EQ(r["tags"], nlohmann::json::parse(R"(["a","b"])"));
  EXPECT_TRUE(r["subdivisions"].is_array() && r["subdivisions"].empty());
  auto six = reader->lookup("2001:db8:1::7");
  ASSERT_TRUE(six.ok());
  EXPECT_EQ((*six.value)["country"]["iso_code"], "DE");
}

TEST_F(GeoIPReaderTest, UncoveredAddressGivesAnEmptyRecord) {
  auto reader = open("Country.mmdb");
  ASSERT_TRUE(reader);
  auto record = reader->lookup("192.0.2.1");
  ASSERT_TRUE(record.ok());
  EXPECT_TRUE(record.value->is_object() && record.value->empty());
  EXPECT_EQ(*reader->lookupJSONText("192.0.2.1").value, "{}");
}

TEST_F(GeoIPReaderTest, LookupErrorsCarryTheirData) {
  auto country = open("Country.mmdb");
  auto v4 = open("IPv4.mmdb");
  ASSERT_TRUE(country && v4);
  auto name = country->lookup("example.com");
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error->kind, GeoIPErrorKind::lookupFailed);
  EXPECT_EQ(name.error->status, 0);
  ASSERT_TRUE(name.error->resolutionError);
  EXPECT_NE(*name.error->resolutionError, 0);
  EXPECT_EQ(mmdbStatusText(name.error->status), "Success");
  auto six = v4->lookup("2001:db8::1");
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error->status, 11);
  EXPECT_EQ(six.error->kind, GeoIPErrorKind::lookupFailed);
  EXPECT_FALSE(six.error->resolutionError);
  EXPECT_EQ(mmdbStatusText(six.error->status), "IPv6 lookup in IPv4 database");
}

TEST_F(GeoIPReaderTest, UnsupportedDataTypesFailTheLookup) {
  auto reader = open("Exotic.mmdb");
  ASSERT_TRUE(reader);
  struct Case {
    const char* name;
    const char* address;
    const char* reason;
  } cases[] = {
      {"bytes", "10.0.0.1", "Unknown data type: 4"},
      {"uint128", "10.0.0.2", "Unknown data type: 10"},
      {"float", "10.0.0.3", "Unknown data type: 15"},
  };
  for (const auto& c : cases) {
    auto r = reader->lookup(c.address);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error->kind, GeoIPErrorKind::dataParsingFailed) << c.name;
    EXPECT_EQ(r.error->reason, c.reason) << c.name;
  }
}

TEST_F(GeoIPReaderTest, AFileThatIsNotADatabaseFailsAndAValidOneStillOpens) {
  auto text = testing::fixtureDirectory() / "notes.txt";
  std::ofstream(text) << "not a database\n";
  auto bad = GeoIPReader::open(text.string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->kind, GeoIPErrorKind::openFailed);
  EXPECT_NE(bad.error->status, 0);
  EXPECT_NE(mmdbStatusText(bad.error->status), "Unknown error");
  auto missing = GeoIPReader::open((testing::fixtureDirectory() / "absent.mmdb").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error->kind, GeoIPErrorKind::openFailed);
  EXPECT_EQ(missing.error->status, 1);
  EXPECT_EQ(mmdbStatusText(missing.error->status), "File open error");
  EXPECT_TRUE(open("Country.mmdb"));
}

TEST_F(GeoIPReaderTest, TextsUnderAHundredBytesGoThroughTheCache) {
  auto reader = open("Country.mmdb");
  ASSERT_TRUE(reader);
  auto record = reader->lookup("198.51.100.1");
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record.value)["note99"], std::string(99, 'x'));
  EXPECT_EQ((*record.value)["note100"], std::string(100, 'y'));
  EXPECT_TRUE(reader->textCache().contains(std::string(99, 'x')));
  EXPECT_FALSE(reader->textCache().contains(std::string(100, 'y')));
  EXPECT_TRUE(reader->textCache().contains("note99"));
}

TEST_F(GeoIPReaderTest, MetadataDescribesTheDatabase) {
  auto reader = open("ASN.mmdb");
  ASSERT_TRUE(reader);
  auto meta = reader->metadata();
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ((*meta.value)["database_type"], "GeoLite2-ASN");
  EXPECT_EQ((*meta.value)["ip_version"].get<int>(), 6);
  EXPECT_EQ((*meta.value)["record_size"].get<int>(), 24);
  EXPECT_GT((*meta.value)["node_count"].get<int>(), 0);
  EXPECT_EQ((*meta.value)["languages"], nlohmann::json::parse(R"(["en"])"));
}

TEST(TextCacheTest, InvalidUTF8GivesTheEmptyTextAndTheCacheStaysBounded) {
  TextCache cache;
  const char bad[] = "\xC3\x28";
  EXPECT_EQ(cache.decode(bad, 2), "");
  EXPECT_EQ(cache.decode("\xC3\xA9", 2), "\xC3\xA9");
  for (int i = 0; i < 2500; ++i) {
    std::string s = "k" + std::to_string(i);
    cache.decode(s.data(), s.size());
  }
  EXPECT_LE(cache.size(), TextCache::kCountLimit);
}

TEST(DescribeTest, CommasEndEveryLineButTheLastOfEachContainer) {
  auto value = nlohmann::json::parse(R"({"b":{"y":1,"x":true},"a":[],"c":["s",null]})");
  EXPECT_EQ(describe(value),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {\n"
            "    \"x\": true,\n"
            "    \"y\": 1\n"
            "  },\n"
            "  \"c\": [\n"
            "    \"s\",\n"
            "    null\n"
            "  ]\n"
            "}");
  EXPECT_EQ(describe(nlohmann::json::object()), "{}");
}

}  // namespace
}  // namespace vindle::geoip
