// Ad-block lists: which names each list form yields, and the manager against
// nginx over TLS (conditional requests, stored names, the domain-set file).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "dns/adblock_list.h"
#include "dns/adblock_manager.h"
#include "storage/settings_store.h"
#include "testing/file_size_cap.h"
#include "testing/local_nginx.h"
#include "testing/test_directory.h"
#include "net/subscription_networking.h"

namespace vindle::dns {
namespace {

using Names = std::vector<std::string>;

TEST(AdBlockList, FormsTable) {
  struct Row {
    const char* name;
    const char* text;
    Names expect;
  } rows[] = {
      {"conf rule section: reject kinds only",
       "[Rule]\nDOMAIN-SUFFIX,Ads.Example,REJECT\nDOMAIN,t.example,REJECT-TINYGIF\nDOMAIN-KEYWORD,ad,REJECT\n"
       "DOMAIN,ok.example,DIRECT\nDOMAIN-SUFFIX,g.example,ProxyGroup\nDOMAIN,d.example,reject-drop\n",
       {"ads.example", "t.example", "d.example"}},
      {"conf section, all DIRECT", "[Rule]\nDOMAIN-SUFFIX,a.example,DIRECT\nFINAL,DIRECT\n", {}},
      {"rule lines without a section", "DOMAIN-SUFFIX,x.example,REJECT\nDOMAIN,y.example,DIRECT\n", {"x.example"}},
      {"hosts file",
       "# comment\n127.0.0.1 localhost\n0.0.0.0 Tracker.Example\n::1 ip6-localhost\n127.0.0.1\tads.example # inline\n"
       "0.0.0.0 0.0.0.0\n",
       {"tracker.example", "ads.example"}},
      {"adblock style",
       "[Adblock Plus 2.0]\n! comment\n||ads.example^\n||track.example^$third-party\n@@||good.example^\n"
       "||path.example/ad.js\n##.banner\n|http://x.example\n",
       {"ads.example", "track.example"}},
      {"domain list", "ads.example\n.wild.example\n+.plus.example\nnot a name\n1.2.3.4\nsingle\n\r\n",
       {"ads.example", "wild.example", "plus.example"}},
      {"CRLF lines", "ads.example\r\n||b.example^\r\n", {"ads.example", "b.example"}},
  };
  for (const auto& row : rows) EXPECT_EQ(parseAdBlockList(row.text).names, row.expect) << row.name;
}

TEST(AdBlockList, NameCapIsAFailure) {
  std::string text;
  for (std::size_t i = 0; i < 5; ++i) text += "n" + std::to_string(i) + ".x\n";
  EXPECT_FALSE(parseAdBlockList(text, 5).overCap);
  EXPECT_TRUE(parseAdBlockList(text + "[Rule]\nDOMAIN,a.x,REJECT\n", 0).overCap) << "a rule section too";
  EXPECT_TRUE(parseAdBlockList(text + "n5.x\n", 5).overCap);
}

class AdBlockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vindle::testing::testDirectory("adblock");
    std::filesystem::create_directories(dir_ / "files");
    std::filesystem::create_directories(dir_ / "store");
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_ / "store", dir_ / "suite.plist");
    std::ofstream(dir_ / "seed.conf") << "[Rule]\nDOMAIN-SUFFIX,seed.example,REJECT\n";
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  AdBlockManager manager(AdBlockManager::Fetch fetch = {}) {
    return AdBlockManager(*store_, fetch ? fetch : AdBlockManager::httpFetch(nginx_.caFile()), dir_ / "seed.conf");
  }
  void list(const std::string& name, const std::string& text) { std::ofstream(dir_ / "files" / name) << text; }

  std::filesystem::path dir_;
  std::unique_ptr<storage::AppGroupStore> store_;
  testing::LocalNginx nginx_;
};

TEST_F(AdBlockManagerTest, RefreshStoresNamesThenAnswers304) {
  if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx missing";
  list("list.conf", "[Rule]\nDOMAIN-SUFFIX,ads.example,REJECT\nDOMAIN,ADS.example,REJECT\nDOMAIN,b.example,REJECT\n");
  list("direct.conf", "[Rule]\nDOMAIN-SUFFIX,ads.example,DIRECT\n");
  list("empty.conf", "");
  nginx_.serveFiles(dir_ / "files");
  std::string why;
  ASSERT_TRUE(nginx_.start(&why)) << why;
  auto m = manager();

  auto first = m.refreshRules(nginx_.https("/files/list.conf"));
  ASSERT_TRUE(first.ruleSet) << (first.error ? adBlockErrorName(*first.error) : "") << first.message;
  EXPECT_FALSE(first.unchanged);
  EXPECT_EQ(first.ruleSet->domainCount(), 2) << "the same name twice counts once";
  EXPECT_EQ(m.compiledDomains(), (Names{"ads.example", "ads.example", "b.example"}));
  EXPECT_TRUE(store_->adblockETag().has_value());
  EXPECT_EQ(store_->adblockRuleCount(), 2);

  auto second = m.refreshRules(nginx_.https("/files/list.conf"));
  ASSERT_TRUE(second.ruleSet);
  EXPECT_TRUE(second.unchanged);
  EXPECT_TRUE(second.ruleSet->isBlocked("x.ads.example"));

  struct Row {
    const char* name;
    std::string url;
    AdBlockError error;
  } rows[] = {
      {"http is refused", nginx_.http("/files/list.conf"), AdBlockError::invalidEndpoint},
      {"all DIRECT", nginx_.https("/files/direct.conf"), AdBlockError::noRulesFound},
      {"empty body", nginx_.https("/files/empty.conf"), AdBlockError::invalidResponse},
      {"404", nginx_.https("/files/missing.conf"), AdBlockError::invalidResponse},
  };
  for (const auto& row : rows) {
    auto r = m.refreshRules(row.url);
    EXPECT_EQ(r.error, row.error) << row.name;
    EXPECT_EQ(m.compiledDomains().size(), 3u) << row.name << ": the stored list stays";
  }
}

// The download path: https redirects are followed, a hop down to http is
// refused, a gzip body is undone, and the cap counts decoded bytes (a small
// gzip body that inflates past it is refused). A refused download leaves the
// stored list as it was.
TEST_F(AdBlockManagerTest, DownloadFollowsRedirectsUndoesGzipAndKeepsTheCap) {
  if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx missing";
  list("list.conf", "a.example\nb.example\n");
  list("other.conf", "c.example\n");
  ASSERT_EQ(std::system(("gzip -nc " + (dir_ / "files" / "other.conf").string() + " > " +
                         (dir_ / "files" / "other.gz").string())
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("head -c " + std::to_string(kAdBlockListMaxBytes + 1) + " /dev/zero | gzip -n > " +
                         (dir_ / "files" / "bomb.gz").string())
                            .c_str()),
            0);
  nginx_.serveFiles(dir_ / "files");
  std::string files = (dir_ / "files").string();
  // Gzip answers only to a client that says it takes gzip.
  nginx_.addServerConfig("  location = /gz/other { if ($http_accept_encoding !~* gzip) { return 406; }\n"
                         "    add_header Content-Encoding gzip; alias " + files + "/other.gz; }\n"
                         "  location = /gz/bomb { add_header Content-Encoding gzip; alias " + files + "/bomb.gz; }\n"
                         "  location = /to-list { return 302 /files/list.conf; }\n");
  std::string why;
  ASSERT_TRUE(nginx_.start(&why)) << why;
  auto m = manager();

  auto redirected = m.refreshRules(nginx_.https("/to-list"));
  ASSERT_TRUE(redirected.ruleSet) << (redirected.error ? adBlockErrorName(*redirected.error) : "") << redirected.message;
  EXPECT_EQ(m.compiledDomains(), (Names{"a.example", "b.example"})) << "the redirect is followed";

  // nginx cannot name its own http port in a redirect made before start, so
  // the https-to-http hop goes through a second server that knows it.
  testing::LocalNginx downgrade;
  downgrade.addServerConfig("  location = /down { return 302 " + nginx_.http("/files/other.conf") + "; }\n");
  ASSERT_TRUE(downgrade.start(&why)) << why;
  auto refused = AdBlockManager(*store_, AdBlockManager::httpFetch(downgrade.caFile()), dir_ / "seed.conf")
                     .refreshRules(downgrade.https("/down"));
  EXPECT_EQ(refused.error, AdBlockError::transport);
  EXPECT_EQ(net::FetchError::fromStored(refused.message),
            (net::FetchError{net::FetchErrorCode::redirectRefused, std::nullopt, net::FetchErrorCause::toPlainHttp}))
      << refused.message;
  EXPECT_EQ(m.compiledDomains(), (Names{"a.example", "b.example"})) << "a refused hop replaces nothing";

  auto bomb = m.refreshRules(nginx_.https("/gz/bomb"));
  EXPECT_EQ(bomb.error, AdBlockError::tooLarge) << bomb.message;
  EXPECT_EQ(m.compiledDomains(), (Names{"a.example", "b.example"})) << "an oversize list replaces nothing";

  auto gzipped = m.refreshRules(nginx_.https("/gz/other"));
  ASSERT_TRUE(gzipped.ruleSet) << (gzipped.error ? adBlockErrorName(*gzipped.error) : "") << gzipped.message;
  EXPECT_EQ(m.compiledDomains(), Names{"c.example"});
}

TEST_F(AdBlockManagerTest, DomainSetFileAndDisabledReaders) {
  auto offline = manager([](const net::FetchRequest&) {
    return net::FetchResult{std::nullopt,
                            net::FetchError{net::FetchErrorCode::transport, net::HttpError{net::HttpErrorCode::cannotConnect, "offline"}}};
  });
  EXPECT_EQ(offline.blockedDomains(), Names{"seed.example"}) << "nothing compiled: the seed list";
  auto path = offline.writeDomainSetFile();
  ASSERT_TRUE(path);
  struct stat before {};
  ASSERT_EQ(::stat(path->c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  std::filesystem::last_write_time(*path, std::filesystem::last_write_time(*path) - std::chrono::hours(1));
  auto stamp = std::filesystem::last_write_time(*path);
  EXPECT_EQ(offline.writeDomainSetFile(), path);
  EXPECT_EQ(std::filesystem::last_write_time(*path), stamp) << "an unchanged set is not rewritten";

  offline.seedIfNeeded();
  EXPECT_EQ(offline.compiledDomains(), Names{"seed.example"});
  ASSERT_TRUE(store_->setAdblockEnabled(false));
  EXPECT_TRUE(offline.compiledDomains().empty());
  EXPECT_TRUE(offline.blockedDomains().empty());
  EXPECT_FALSE(offline.writeDomainSetFile());
  EXPECT_FALSE(offline.cachedRuleSet());
  EXPECT_TRUE(offline.seedRuleSet()) << "the seed set answers regardless";
}

TEST_F(AdBlockManagerTest, SwitchingOnOfflineFallsBackToWhatIsCompiledOrTheSeed) {
  auto offline = [](const net::FetchRequest&) {
    return net::FetchResult{std::nullopt,
                            net::FetchError{net::FetchErrorCode::transport, net::HttpError{net::HttpErrorCode::cannotConnect, "offline"}}};
  };
  auto serving = [](std::string body) {
    return [body](const net::FetchRequest&) { return net::FetchResult{net::FetchResponse{200, {}, body}, std::nullopt}; };
  };
  const std::string url = "https://lists.example/hosts";
  struct Row {
    const char* name;
    std::function<void()> before;
    AdBlockManager::Fetch fetch;
    std::optional<std::size_t> expect;
    Names compiled;
  } rows[] = {
      {"download: its domain count", [] {}, serving("a.example\nb.example\na.example\n"), 2,
       {"a.example", "b.example", "a.example"}},
      {"offline on a fresh install: the seed list", [] {}, offline, 1, {"seed.example"}},
      {"offline after an earlier download: the earlier list",
       [&] { ASSERT_TRUE(manager(serving("x.example\ny.example\nz.example\n")).refreshRules(url).ruleSet); },
       offline, 3, {"x.example", "y.example", "z.example"}},
      {"a list without names falls back too", [] {}, serving("# nothing\n"), 1, {"seed.example"}},
      {"offline without a seed file: nothing", [&] { std::filesystem::remove(dir_ / "seed.conf"); }, offline,
       std::nullopt, {}},
      {"offline with ad blocking off: nothing", [&] { ASSERT_TRUE(store_->setAdblockEnabled(false)); }, offline, std::nullopt, {}},
  };
  for (auto& row : rows) {
    TearDown();  // a fresh store and seed file per row
    SetUp();
    row.before();
    auto m = manager(row.fetch);
    EXPECT_EQ(m.refreshOrSeed(url), row.expect) << row.name;
    EXPECT_EQ(m.compiledDomains(), row.compiled) << row.name;
  }
}


// A downloaded list whose rule count, time and validators the settings
// refuse is not claimed as stored: the refresh fails, the stamps stay, and
// the list in force is still the one they describe.
TEST_F(AdBlockManagerTest, AListWhoseStampsCannotBeStoredIsNotClaimed) {
  const std::string url = "https://lists.example/hosts";
  auto serving = [](std::string body, std::string etag) {
    return [body, etag](const net::FetchRequest&) {
      return net::FetchResult{net::FetchResponse{200, {{"ETag", etag}}, body}, std::nullopt};
    };
  };
  ASSERT_TRUE(manager(serving("x.example\n", "\"v1\"")).refreshRules(url).ruleSet);
  const auto updated = store_->adblockLastUpdated();
  ASSERT_TRUE(updated);
  // A settings file larger than the cap below, while the list's own file stays under it.
  ASSERT_TRUE(store_->setAdblockStandardEndpoint("https://lists.example/" + std::string(4096, 'p')));

  AdBlockRefresh refused;
  {
    vindle::testing::FileSizeCap cap(2048);
    refused = manager(serving("a.example\nb.example\nc.example\n", "\"v2\"")).refreshRules(url);
  }
  EXPECT_FALSE(refused.ruleSet);
  EXPECT_EQ(refused.error, AdBlockError::notStored);
  EXPECT_EQ(store_->adblockRuleCount(), 1);
  EXPECT_EQ(store_->adblockETag(), "\"v1\"");
  EXPECT_EQ(store_->adblockLastUpdated(), updated);
  EXPECT_EQ(manager(serving("", "")).compiledDomains(), Names{"x.example"});
}

}  // namespace
}  // namespace vindle::dns
