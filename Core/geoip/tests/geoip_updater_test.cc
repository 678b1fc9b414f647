#include "geoip/geoip_updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "geoip/tests/fixtures.h"
#include "net/http_client.h"
#include "testing/local_nginx.h"
#include "testing/test_directory.h"

namespace vindle::geoip {
namespace {

namespace fs = std::filesystem;

// A body over the cap, as the updater keeps the download's failure.
const std::string kTooLarge = net::HttpError{net::HttpErrorCode::badResponse, {}, net::HttpErrorCause::tooLarge}.stored();

// Settings in memory; `refuse` makes every change fail as a full disk does.
class MemorySettings final : public UpdaterSettings {
 public:
  std::optional<std::string> mirrorBaseURL() const override { return mirror; }
  bool setMirrorBaseURL(const std::optional<std::string>& url) override {
    if (refuse) return false;
    mirror = url;
    return true;
  }
  std::optional<double> lastUpdated() const override { return last; }
  bool setLastUpdated(std::optional<double> v) override {
    if (refuse) return false;
    last = v;
    return true;
  }
  std::optional<std::string> mirror;
  std::optional<double> last;
  bool refuse = false;
};

std::string contents(const fs::path& p) { return vindle::testing::readFile(p); }

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class GeoIPUpdaterTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (testing::fixtureDirectory().empty()) GTEST_SKIP() << "libmaxmind-db-writer-perl is needed";
    if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
    fs::create_directories(root_ / "mirror");
    fs::create_directories(root_ / "share");
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(root_ / "mirror", fs::perms(0755));
    paths_.databaseDirectory = root_ / "store" / "GeoIP";
    paths_.bundledDirectory = root_ / "share";
    fs::copy_file(testing::fixture("Country.mmdb"), root_ / "share" / "Country.mmdb");
    fs::copy_file(testing::fixture("ASN.mmdb"), root_ / "share" / "ASN.mmdb");
    nginx_.serveFiles(root_ / "mirror");
    nginx_.addServerConfig("  location /slow/ { alias " + (root_ / "mirror").string() + "/; limit_rate 16k; }\n");
    std::string why;
    ASSERT_TRUE(nginx_.start(&why)) << why;
    settings_.mirror = nginx_.https("/files/");
    options_.caFile = nginx_.caFile();
  }
  void serve(const std::string& remote, const std::string& fixtureName) {
    fs::copy_file(testing::fixture(fixtureName), root_ / "mirror" / remote, fs::copy_options::overwrite_existing);
    fs::permissions(root_ / "mirror" / remote, fs::perms(0644));
  }
  // Both databases on the mirror, as an update expects them.
  void serveBoth() {
    serve("GeoLite2-Country.mmdb", "Country.mmdb");
    serve("GeoLite2-ASN.mmdb", "ASN.mmdb");
  }
  void serveText(const std::string& remote, const std::string& text) {
    std::ofstream(root_ / "mirror" / remote) << text;
    fs::permissions(root_ / "mirror" / remote, fs::perms(0644));
  }
  // An earlier update's files, to prove a failure leaves them alone.
  void installOld() {
    fs::create_directories(*paths_.databaseDirectory);
    fs::copy_file(testing::fixture("IPv4.mmdb"), *paths_.databaseDirectory / "Country.mmdb");
    fs::copy_file(testing::fixture("ASN.mmdb"), *paths_.databaseDirectory / "ASN.mmdb");
    oldCountry_ = contents(*paths_.databaseDirectory / "Country.mmdb");
    oldASN_ = contents(*paths_.databaseDirectory / "ASN.mmdb");
  }
  void expectOldUntouched() {
    EXPECT_EQ(names(*paths_.databaseDirectory), (std::vector<std::string>{"ASN.mmdb", "Country.mmdb"}));
    EXPECT_EQ(contents(*paths_.databaseDirectory / "Country.mmdb"), oldCountry_);
    EXPECT_EQ(contents(*paths_.databaseDirectory / "ASN.mmdb"), oldASN_);
  }

  vindle::testing::TempDirectory scratch_{"vindle-geoip-upd"};
  const fs::path root_ = scratch_.path();
  GeoIPPaths paths_;
  MemorySettings settings_;
  GeoIPUpdaterOptions options_;
  vindle::testing::LocalNginx nginx_;
  std::string oldCountry_, oldASN_;
};

TEST_F(GeoIPUpdaterTest, SuccessInstallsBothAndRevertGoesBack) {
  serveBoth();
  GeoIPManager manager(paths_);
  GeoIPUpdater updater(manager, settings_, options_);
  std::vector<UpdateProgress> steps;
  auto result = updater.update([&](UpdateProgress p) { steps.push_back(p); });
  ASSERT_FALSE(result.error) << int(result.error->kind) << " " << result.error->file << " " << result.error->reason;
  EXPECT_EQ(names(*paths_.databaseDirectory), (std::vector<std::string>{"ASN.mmdb", "Country.mmdb"}));
  EXPECT_EQ(contents(*paths_.databaseDirectory / "Country.mmdb"), contents(testing::fixture("Country.mmdb")));
  EXPECT_EQ(result.infos->first.source, GeoIPDatabaseSource::updated);
  EXPECT_EQ(result.infos->second.source, GeoIPDatabaseSource::updated);
  EXPECT_TRUE(updater.lastUpdated());
  EXPECT_EQ(steps.size(), 5u);
  // A country file that cannot be removed (a folder with contents in its
  // place) fails the revert and keeps the time of the update.
  const fs::path country = *paths_.databaseDirectory / "Country.mmdb";
  const std::string downloaded = contents(country);
  fs::remove(country);
  fs::create_directories(country / "inside");
  EXPECT_FALSE(updater.revertToBundled());
  EXPECT_TRUE(updater.lastUpdated());
  fs::remove_all(country);
  EXPECT_TRUE(updater.revertToBundled());
  EXPECT_EQ(manager.countryDatabaseInfo().source, GeoIPDatabaseSource::bundled);
  EXPECT_EQ(manager.asnDatabaseInfo().source, GeoIPDatabaseSource::bundled);
  EXPECT_FALSE(updater.lastUpdated());
}

// Settings that take no change: the update says its time was not stored
// and keeps the earlier time; a revert removes nothing, so the time still
// describes the files in use; a mirror is not taken.
TEST_F(GeoIPUpdaterTest, RefusedSettingsAreSaidAndLeaveTheTimeAsItWas) {
  serveBoth();
  GeoIPManager manager(paths_);
  GeoIPUpdater updater(manager, settings_, options_);
  settings_.last = 1000.0;
  settings_.refuse = true;
  auto result = updater.update();
  ASSERT_FALSE(result.error) << int(result.error->kind);
  EXPECT_FALSE(result.lastUpdatedStored);
  EXPECT_EQ(settings_.last, 1000.0);
  EXPECT_EQ(result.infos->first.source, GeoIPDatabaseSource::updated);

  EXPECT_FALSE(updater.revertToBundled());
  EXPECT_EQ(names(*paths_.databaseDirectory), (std::vector<std::string>{"ASN.mmdb", "Country.mmdb"}));
  EXPECT_EQ(settings_.last, 1000.0);

  const auto mirror = settings_.mirror;
  EXPECT_FALSE(updater.setMirrorBaseURL("https://other.example/geo"));
  EXPECT_EQ(settings_.mirror, mirror);

  settings_.refuse = false;
  EXPECT_TRUE(updater.update().lastUpdatedStored);
  EXPECT_NE(settings_.last, 1000.0);
}

TEST_F(GeoIPUpdaterTest, FailuresLeaveTheOldFilesByteForByte) {
  struct Case {
    const char* name;
    std::function<void(GeoIPUpdaterTest&)> prepare;
    UpdateError error;
    std::uint64_t cap = 256ull << 20;
  } cases[] = {
      {"ASN missing on the mirror",
       [](GeoIPUpdaterTest& t) { t.serve("GeoLite2-Country.mmdb", "Country.mmdb"); },
       {UpdateErrorKind::downloadFailed, "GeoLite2-ASN.mmdb", "HTTP 404"}},
      {"empty body",
       [](GeoIPUpdaterTest& t) { t.serveText("GeoLite2-Country.mmdb", ""); t.serve("GeoLite2-ASN.mmdb", "ASN.mmdb"); },
       {UpdateErrorKind::downloadFailed, "GeoLite2-Country.mmdb", "empty response"}},
      {"text file",
       [](GeoIPUpdaterTest& t) { t.serveText("GeoLite2-Country.mmdb", "<html>hello</html>\n"); t.serve("GeoLite2-ASN.mmdb", "ASN.mmdb"); },
       {UpdateErrorKind::notAValidMMDB, "GeoLite2-Country.mmdb"}},
      {"swapped types",
       [](GeoIPUpdaterTest& t) { t.serve("GeoLite2-Country.mmdb", "Country.mmdb"); t.serve("GeoLite2-ASN.mmdb", "Country.mmdb"); },
       {UpdateErrorKind::unexpectedDatabaseType, {}, {}, "ASN", "GeoLite2-Country"}},
      {"body over the cap",
       [](GeoIPUpdaterTest& t) { t.serveBoth(); },
       {UpdateErrorKind::downloadFailed, "GeoLite2-Country.mmdb", kTooLarge}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(root_ / "mirror", ec);
    fs::create_directories(root_ / "mirror");
    fs::permissions(root_ / "mirror", fs::perms(0755));
    fs::remove_all(*paths_.databaseDirectory, ec);
    installOld();
    c.prepare(*this);
    settings_.last.reset();
    GeoIPManager manager(paths_);
    auto options = options_;
    options.maxFileBytes = c.cap;
    GeoIPUpdater updater(manager, settings_, options);
    auto result = updater.update();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, c.error);
    expectOldUntouched();
    EXPECT_FALSE(settings_.last);
  }
}

// A declared length over the cap ends the download at the header: the slow
// body (minutes in whole) is never read, and nothing is left behind.
TEST_F(GeoIPUpdaterTest, DeclaredLengthOverTheCapStopsAtOnce) {
  serveText("GeoLite2-Country.mmdb", std::string(4 << 20, 'x'));
  serve("GeoLite2-ASN.mmdb", "ASN.mmdb");
  installOld();
  settings_.mirror = nginx_.https("/slow");
  GeoIPManager manager(paths_);
  auto options = options_;
  options.maxFileBytes = 65536;
  options.timeout = std::chrono::seconds(20);
  GeoIPUpdater updater(manager, settings_, options);
  auto result = updater.update();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error,
            (UpdateError{UpdateErrorKind::downloadFailed, "GeoLite2-Country.mmdb", kTooLarge}));
  expectOldUntouched();
}

TEST_F(GeoIPUpdaterTest, MirrorsMustUseHttps) {
  serveBoth();
  installOld();
  GeoIPManager manager(paths_);
  GeoIPUpdater updater(manager, settings_, options_);
  ASSERT_TRUE(updater.setMirrorBaseURL(nginx_.http("/files")));
  auto result = updater.update();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, UpdateErrorKind::insecureMirror);
  expectOldUntouched();
  ASSERT_TRUE(updater.setMirrorBaseURL("not a url"));
  EXPECT_EQ(updater.update().error->kind, UpdateErrorKind::badURL);
}

TEST_F(GeoIPUpdaterTest, MirrorSettingTrimsAndForgetsTheDefault) {
  GeoIPManager manager(paths_);
  GeoIPUpdater updater(manager, settings_, options_);
  ASSERT_TRUE(updater.setMirrorBaseURL("  https://mirror.example/geo \n"));
  EXPECT_EQ(settings_.mirror, "https://mirror.example/geo");
  EXPECT_TRUE(updater.hasCustomMirror());
  ASSERT_TRUE(updater.setMirrorBaseURL(std::string(GeoIPUpdater::kDefaultMirrorBaseURL)));
  EXPECT_FALSE(updater.hasCustomMirror());
  ASSERT_TRUE(updater.setMirrorBaseURL(" \t "));
  EXPECT_FALSE(updater.hasCustomMirror());
  EXPECT_EQ(updater.mirrorBaseURL(), GeoIPUpdater::kDefaultMirrorBaseURL);
}

}  // namespace
}  // namespace vindle::geoip
