// The resolver catalogue (parsing, memo, refresh caps), display names, and
// the leak check's answer reading.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dns/dns_diagnostics.h"
#include "dns/resolver_catalogue.h"
#include "net/subscription_networking.h"
#include "storage/settings_store.h"
#include "testing/local_nginx.h"
#include "testing/test_directory.h"

namespace vindle::dns {
namespace {

const char* kDoH =
    "sdns://AgMAAAAAAAAABzkuOS45LjkgKhX11qy258CQGt5Ou8dDsszUiQMrRuFkLwaTaDABJYoSZG5zOS5xdWFkOS5uZXQ6NDQzCi9kbnMtcXVlcnk";
const char* kDNSCrypt =
    "sdns://AQMAAAAAAAAADDkuOS45Ljk6ODQ0MyBnyEe4yHWM0SAkVUO-dWdG3zTfHYTAC4xHA2jfgh2GPhkyLmRuc2NyeXB0LWNlcnQucXVhZDkubmV0";

std::string listOf(int entries) {
  std::string text = "# public-resolvers\n\nA preamble.\n";
  for (int i = 0; i < entries; ++i)
    text += "\n## resolver-" + std::to_string(i) + "\n\nResolver number " + std::to_string(i) + ".\n\n" + kDoH + "\n";
  return text;
}

TEST(DNSResolverCatalog, ParseTable) {
  std::string text = std::string("# title\r\n\r\n## one\r\nFirst \"quoted\"\tline\r\n\r\nsecond line\r\n") + kDNSCrypt +
                     "\r\n" + kDoH + "\r\n\r\n## one\n" + kDoH + "\n\n## crypt-only\n" + kDNSCrypt + "\n\n## two\n" +
                     kDoH + "\nTwo.\n";
  auto list = DNSResolverCatalog::parse(text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].providerName, "one");
  EXPECT_EQ(list[0].providerUrl, kDoH) << "the DoH stamp, whichever comes first";
  EXPECT_EQ(list[0].providerDesc, "First quotedline  second line") << "quotes and tabs gone, empty line a double space";
  EXPECT_EQ(list[1].providerName, "two");
  EXPECT_EQ(list[1].providerDesc, "Two.");
}

TEST(DNSResolverCatalog, DisplayNameTable) {
  struct Row {
    const char* name;
    const char* shown;
  } rows[] = {
      {"adguard-dns", "AdGuard DNS"},
      {"quad9-dnscrypt-ip4-filter-pri", "Quad9 DNSCrypt IPv4 Filter PRI"},
      {"cloudflare-security", "Cloudflare Security"},
      {"NEXTDNS", "NextDNS"},
      {"", ""},
      {"a--b", "A B"},
  };
  for (const auto& row : rows) EXPECT_EQ(resolverDisplayName(row.name), row.shown) << row.name;
}

class CatalogueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vindle::testing::testDirectory("catalogue");
    std::filesystem::create_directories(dir_ / "store");
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_ / "store", dir_ / "suite.plist");
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  DNSResolverCatalog::Fetch serving(std::string body, int status = 200) {
    return [body, status](const net::FetchRequest&) {
      return net::FetchResult{net::FetchResponse{status, {}, body}, std::nullopt};
    };
  }
  std::filesystem::path dir_;
  std::unique_ptr<storage::AppGroupStore> store_;
};

TEST_F(CatalogueStoreTest, RefreshKeepsTheStoredListUnlessComplete) {
  auto resource = dir_ / "providers.txt";
  EXPECT_EQ(DNSResolverCatalog::endpoints(*store_, resource),
            std::vector<DNSResolverEndpoint>{DNSResolverCatalog::builtIn()});
  std::ofstream(resource) << listOf(3);
  // The memo holds until the stored file changes: no stored file yet.
  EXPECT_EQ(DNSResolverCatalog::endpoints(*store_, resource).size(), 1u);

  auto short49 = DNSResolverCatalog::refresh(*store_, "https://list.test/x", serving(listOf(49)));
  EXPECT_EQ(short49.error, (CatalogueRefreshError{CatalogueRefreshError::Kind::incomplete, {}}));
  EXPECT_FALSE(std::filesystem::exists(*DNSResolverCatalog::storedFileURL(*store_)));
  auto failed = DNSResolverCatalog::refresh(*store_, "https://list.test/x", serving(listOf(60), 404));
  EXPECT_EQ(failed.error, (CatalogueRefreshError{CatalogueRefreshError::Kind::downloadFailed, {}}));

  auto full = DNSResolverCatalog::refresh(*store_, "https://list.test/x", serving(listOf(50)));
  ASSERT_TRUE(full.endpoints);
  EXPECT_EQ(full.endpoints->size(), 50u);
  EXPECT_EQ(DNSResolverCatalog::endpoints(*store_, resource).size(), 50u) << "the stored download is read";
}

// The download over https: a redirect is followed, a hop down to http and a
// body past the cap are refused without touching the stored list, and a
// gzip body is undone.
TEST_F(CatalogueStoreTest, DownloadFollowsRedirectsUndoesGzipAndKeepsTheCap) {
  if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx missing";
  auto files = dir_ / "files";
  std::filesystem::create_directories(files);
  std::ofstream(files / "fifty.md") << listOf(50);
  std::ofstream(files / "sixty.md") << listOf(60);
  std::ofstream(files / "huge.md") << listOf(50) << std::string(kCatalogueMaxBytes, '#');
  ASSERT_EQ(std::system(("gzip -nc " + (files / "sixty.md").string() + " > " + (files / "sixty.gz").string()).c_str()),
            0);
  testing::LocalNginx nginx;
  nginx.serveFiles(files);
  nginx.addServerConfig("  location = /gz { if ($http_accept_encoding !~* gzip) { return 406; }\n"
                        "    add_header Content-Encoding gzip; alias " + files.string() + "/sixty.gz; }\n"
                        "  location = /to-fifty { return 301 /files/fifty.md; }\n");
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  testing::LocalNginx downgrade;
  downgrade.addServerConfig("  location = /down { return 302 " + nginx.http("/files/sixty.md") + "; }\n");
  ASSERT_TRUE(downgrade.start(&why)) << why;

  auto redirected = DNSResolverCatalog::refresh(*store_, nginx.https("/to-fifty"),
                                                DNSResolverCatalog::httpFetch(nginx.caFile()));
  ASSERT_TRUE(redirected.endpoints) << redirected.error->detail;
  EXPECT_EQ(redirected.endpoints->size(), 50u);

  struct Row {
    const char* name;
    std::string url;
    std::filesystem::path ca;
    net::FetchError error;
  } rows[] = {
      {"https to http", downgrade.https("/down"), downgrade.caFile(),
       {net::FetchErrorCode::redirectRefused, std::nullopt, net::FetchErrorCause::toPlainHttp}},
      {"past the cap", nginx.https("/files/huge.md"), nginx.caFile(), {net::FetchErrorCode::tooLarge}},
  };
  auto stored = *DNSResolverCatalog::storedFileURL(*store_);
  for (const auto& row : rows) {
    auto r = DNSResolverCatalog::refresh(*store_, row.url, DNSResolverCatalog::httpFetch(row.ca));
    EXPECT_FALSE(r.endpoints) << row.name;
    ASSERT_TRUE(r.error) << row.name;
    EXPECT_EQ(r.error->kind, CatalogueRefreshError::Kind::transport) << row.name;
    EXPECT_EQ(net::FetchError::fromStored(r.error->detail), row.error) << row.name << ": " << r.error->detail;
    std::string kept = vindle::testing::readFile(stored);
    EXPECT_EQ(DNSResolverCatalog::parse(kept).size(), 50u) << row.name << ": the stored list stays";
  }

  auto gzipped = DNSResolverCatalog::refresh(*store_, nginx.https("/gz"), DNSResolverCatalog::httpFetch(nginx.caFile()));
  ASSERT_TRUE(gzipped.endpoints) << gzipped.error->detail;
  EXPECT_EQ(gzipped.endpoints->size(), 60u);
}

TEST(DNSDiagnostics, LeakAnswerTable) {
  struct Row {
    const char* body;
    std::optional<std::string> address;
  } rows[] = {
      {R"({"ip":"198.51.100.1","dns":{"ip":"203.0.113.5","geo":"x"}})", "203.0.113.5"},
      {R"({"ip":"198.51.100.1"})", "198.51.100.1"},
      {R"({"dns":{"ip":7}})", std::nullopt},
      {R"(["198.51.100.1"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(DNSDiagnostics::leakAnswerAddress(row.body), row.address) << row.body;
  EXPECT_EQ(DNSDiagnostics::throughput(8000000, std::chrono::seconds(2)), 32.0);
  EXPECT_EQ(DNSDiagnostics::throughput(0, std::chrono::seconds(2)), std::nullopt);
}

}  // namespace
}  // namespace vindle::dns
