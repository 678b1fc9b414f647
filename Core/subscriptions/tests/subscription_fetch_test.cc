// Profile import and update against nginx on loopback: quota header, gzip,
// providers with their cache and freshness, GeoSite lists, 304 answers and
// failures that keep what was stored.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "../../profiles/tests/profile_store_fixture.h"
#include "subscriptions/profile_import.h"
#include "subscriptions/tests/scripted_session.h"
#include "support/base64.h"
#include "testing/local_nginx.h"
#include "net/subscription_networking.h"

namespace vindle::subscriptions {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQuota = "upload=1024; download=2048; total=10240; expire=1893456000";

std::string links(int n, std::string_view prefix = "N-with-a-long-and-repetitive-remark-") {
  std::string out;
  for (int i = 1; i <= n; ++i)
    out += "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0." + std::to_string(i) + ":8388#" + std::string(prefix) +
           std::to_string(i) + "\n";
  return out;
}

class ImportPipelineTest : public profiles::testing::ProfileStoreFixture {
 protected:
  void TearDown() override {
    importer.reset();
    session.reset();
    ProfileStoreFixture::TearDown();
  }
  void makeImporter(net::SubscriptionNetworking& s, std::string geoSite = "http://127.0.0.1:1/geosite",
                    std::chrono::milliseconds timeout = kSubscriptionTimeout) {
    ProviderEnvironment env;
    env.session = &s;
    env.cache = ProviderCache(store->storeDirectory());
    env.storeDirectory = store->storeDirectory();
    if (timeout < env.timeout) env.timeout = timeout;
    importer = std::make_unique<ProfileImporter>(*profileStore, *profiles, s, env, std::move(geoSite), timeout);
  }
  std::unique_ptr<net::SubscriptionNetworking> session;
  std::unique_ptr<ProfileImporter> importer;
};

TEST_F(ImportPipelineTest, AFailedUpdateStoresOnlyItsError) {
  testing::ScriptedSession scripted;
  makeImporter(scripted);
  const std::string url = "http://sub.example/s";
  scripted.answers[url] = testing::answer(200, links(2), {{"subscription-userinfo", std::string(kQuota)}});
  auto first = importer->importURL(url, "sub", "clash.meta/1.19.0");
  ASSERT_TRUE(first.imported) << first.error;
  const Uuid id = first.imported->record.id;
  const auto document = profileStore->document(id);
  const auto resolved = profiles->resolved(id);
  struct Case {
    const char* name;
    net::FetchResponse response;
  };
  for (const auto& c : std::vector<Case>{{"404", testing::answer(404, links(1))},
                                         {"500", testing::answer(500, "")},
                                         {"empty 200", testing::answer(200, "")},
                                         {"spaces", testing::answer(200, "   \n  ")}}) {
    scripted.answers[url] = c.response;
    auto updated = importer->update(id);
    EXPECT_FALSE(updated.imported) << c.name;
    auto record = profiles->profile(id);
    EXPECT_EQ(profiles::ImportError::fromStored(record->lastError.value_or("")), (profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}})) << c.name;
    EXPECT_EQ(record->proxyCount, 2) << c.name;
    EXPECT_EQ(record->trafficTotal, 10240) << c.name;
    EXPECT_EQ(profileStore->document(id), document) << c.name;
    EXPECT_EQ(profiles->resolved(id), resolved) << c.name;
  }
  scripted.answers[url] = testing::answer(200, links(3));
  ASSERT_TRUE(importer->update(id).imported);
  EXPECT_EQ(profiles->profile(id)->proxyCount, 3);
  EXPECT_FALSE(profiles->profile(id)->lastError);
}

class NginxImportTest : public ImportPipelineTest {
 protected:
  void SetUp() override {
    ImportPipelineTest::SetUp();
    if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
    www = root() / "www";
    fs::create_directories(www / "prov");
    fs::create_directories(www / "geosite");
    for (const auto& p : {root(), www, www / "prov", www / "geosite"}) fs::permissions(p, fs::perms(0755));
    nginx.addServerConfig("  access_log " + (root() / "access.log").string() + " combined;\n"
                          "  gzip on; gzip_min_length 1; gzip_types *;\n"
                          "  add_header subscription-userinfo \"" + std::string(kQuota) + "\" always;\n"
                          "  location /w/ { alias " + www.string() + "/; }\n"
                          "  location /slow/ { alias " + www.string() + "/; limit_rate 1k; gzip off; }\n"
                          "  location = /to-file { return 302 file:///etc/passwd; }\n"
                          "  location = /down { return 302 http://127.0.0.1:1/w/sub.b64; }\n");
    std::string why;
    ASSERT_TRUE(nginx.start(&why)) << why;
    HttpNetworkingOptions_();
  }
  void HttpNetworkingOptions_() {
    net::HttpNetworkingOptions options;
    options.caFile = nginx.caFile();
    options.cacheDirectory = *store->storeDirectory() / "http-cache";
    session = std::make_unique<net::HttpSubscriptionNetworking>(options);
    makeImporter(*session, nginx.http("/w/geosite"));
  }
  void serve(const std::string& name, const std::string& text) {
    fs::path file = www / name;
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, fs::perms(0644));
  }
  std::vector<std::string> logLines(std::string_view needle) const {
    std::ifstream in(root() / "access.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
  }
  std::optional<Json> status(const Uuid& id, const std::string& name) const {
    auto resolved = profiles->resolved(id);
    for (const auto& s : resolved->providers)
      if (s["name"] == name) return s;
    return std::nullopt;
  }
  vindle::testing::LocalNginx nginx;
  fs::path www;
};

TEST_F(NginxImportTest, Base64SubscriptionWithQuotaAndGzip) {
  std::string body = base64Encode(links(3));
  serve("sub.b64", body);
  auto imported = importer->importURL(nginx.http("/w/sub.b64"), "sub", "clash.meta/1.19.0");
  ASSERT_TRUE(imported.imported) << imported.error;
  const auto& record = imported.imported->record;
  EXPECT_EQ(record.proxyCount, 3);
  EXPECT_EQ(record.trafficUpload, 1024);
  EXPECT_EQ(record.trafficDownload, 2048);
  EXPECT_EQ(record.trafficTotal, 10240);
  ASSERT_TRUE(record.trafficExpire);
  EXPECT_EQ(record.trafficExpire->unixSeconds(), 1893456000);
  auto lines = logLines("/w/sub.b64");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"clash.meta/1.19.0\""), std::string::npos);
  // combined: ... "GET ..." status bytes ...; fewer bytes than the file: gzip.
  auto afterRequest = lines[0].substr(lines[0].find("HTTP/1.1\" ") + 10);
  int statusCode = 0;
  long sent = 0;
  ASSERT_EQ(std::sscanf(afterRequest.c_str(), "%d %ld", &statusCode, &sent), 2);
  EXPECT_EQ(statusCode, 200);
  EXPECT_LT(sent, static_cast<long>(body.size()));

  auto again = importer->update(record.id);
  ASSERT_TRUE(again.imported) << again.error;
  EXPECT_EQ(again.imported->record.proxyCount, 3);
  EXPECT_EQ(again.imported->record.trafficTotal, 10240) << "the 304's own quota header";
  lines = logLines("/w/sub.b64");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\" 304 "), std::string::npos) << lines[1];

  auto overTLS = importer->importURL(nginx.https("/w/sub.b64"), "tls", "clash.meta/1.19.0");
  ASSERT_TRUE(overTLS.imported) << overTLS.error;
  EXPECT_EQ(overTLS.imported->record.proxyCount, 3);
  EXPECT_EQ(overTLS.imported->record.trafficTotal, 10240);

  fs::remove(www / "sub.b64");
  auto gone = importer->update(record.id);
  EXPECT_FALSE(gone.imported);
  EXPECT_EQ(profiles->profile(record.id)->proxyCount, 3);
  EXPECT_EQ(profiles::ImportError::fromStored(profiles->profile(record.id)->lastError.value_or("")),
            (profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}}));

  for (const auto& url : {nginx.http("/to-file"), nginx.https("/down")}) {
    auto refused = importer->importURL(url, "x", "clash.meta/1.19.0");
    EXPECT_FALSE(refused.imported) << url;
  }
  EXPECT_FALSE(importer->importURL("file:///etc/passwd", "x", "clash.meta/1.19.0").imported);
}

TEST_F(NginxImportTest, ClashProfileWithProvidersAndGeoSite) {
  serve("prov/hk.yaml", "proxies:\n"
                        "  - {name: HK-01, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p}\n"
                        "  - {name: Hong Kong 2, type: ss, server: 127.0.0.2, port: 1, cipher: aes-128-gcm, password: p}\n"
                        "  - {name: JP-01, type: ss, server: 127.0.0.3, port: 1, cipher: aes-128-gcm, password: p}\n");
  serve("prov/rules.txt", "DOMAIN,a.example\r\nDOMAIN-SUFFIX,b.example\r\n# note\r\n");
  serve("prov/big.txt", "DOMAIN,c.example\n");
  serve("geosite/google.list", "+.google.com\ngoogle.cn\n");
  serve("clash.yaml",
        "proxy-providers:\n"
        "  HK:\n    type: http\n    url: " + nginx.http("/w/prov/hk.yaml") + "\n    interval: 3600\n"
        "    filter: \"(?i)hk|hong\"\n    override: {additional-prefix: \"[A] \"}\n"
        "  Outside:\n    type: file\n    path: ../../x\n"
        "  Local:\n    type: http\n    url: file:///etc/passwd\n"
        "rule-providers:\n"
        "  R:\n    type: http\n    behavior: classical\n    format: text\n    url: " + nginx.http("/w/prov/rules.txt") +
            "\n    interval: 3600\n"
        "  Big:\n    type: http\n    behavior: classical\n    format: text\n    url: " + nginx.http("/w/prov/big.txt") +
            "\n    interval: 3600\n    size-limit: 10485760\n"
        "proxy-groups:\n  - {name: Proxy, type: select, use: [HK]}\n"
        "rules:\n  - RULE-SET,R,Proxy\n  - RULE-SET,Big,DIRECT\n  - GEOSITE,google,Proxy\n  - MATCH,DIRECT\n");
  const std::string url = nginx.http("/w/clash.yaml");
  auto imported = importer->importURL(url, "clash", "clash.meta/1.19.0");
  ASSERT_TRUE(imported.imported) << imported.error;
  const Uuid id = imported.imported->record.id;
  auto resolved = profiles->resolved(id);
  std::vector<std::string> servers;
  for (const auto& s : resolved->servers) servers.push_back(s.name);
  EXPECT_EQ(servers, (std::vector<std::string>{"[A] HK-01", "[A] Hong Kong 2"}));
  ASSERT_EQ(resolved->groups.size(), 1u);
  EXPECT_EQ(resolved->groups[0].members, servers);
  std::vector<std::string> rules;
  for (const auto& r : resolved->rules) rules.push_back(std::string(rawValue(r.type)) + "," + r.value.value_or(""));
  EXPECT_EQ(rules, (std::vector<std::string>{"DOMAIN,a.example", "DOMAIN-SUFFIX,b.example", "DOMAIN,c.example",
                                             "DOMAIN-SUFFIX,google.com", "DOMAIN,google.cn", "FINAL,"}));
  EXPECT_EQ((*status(id, "HK"))["count"], 2);
  EXPECT_EQ((*status(id, "R"))["count"], 2);
  EXPECT_EQ((*status(id, "geosite:google"))["count"], 2);
  EXPECT_EQ((*status(id, "Outside"))["lastError"], "finding:providerWithoutSource:Outside::");
  EXPECT_EQ((*status(id, "Local"))["lastError"], "finding:providerWithoutSource:Local::");
  fs::path cacheFile = *store->storeDirectory() / "providers_proxy-HK.json";
  EXPECT_EQ(modeOf(cacheFile), 0600u);
  EXPECT_EQ(modeOf(cacheFile.string() + ".url"), 0600u);

  // Within the interval the providers come from the cache.
  ASSERT_TRUE(importer->importURL(url, "clash", "clash.meta/1.19.0").imported);
  EXPECT_EQ(logLines("/w/prov/hk.yaml").size(), 1u);
  struct utimbuf old {};
  old.actime = old.modtime = ::time(nullptr) - 3601;
  ASSERT_EQ(::utime(cacheFile.c_str(), &old), 0);
  ASSERT_TRUE(importer->importURL(url, "clash", "clash.meta/1.19.0").imported);
  EXPECT_EQ(logLines("/w/prov/hk.yaml").size(), 2u);

  // Over its size limit the list keeps its cached copy, with the reason.
  serve("prov/big.txt", std::string(11 << 20, '#'));
  fs::path bigCache = *store->storeDirectory() / "providers_rule-Big.json";
  ASSERT_EQ(::utime(bigCache.c_str(), &old), 0);
  ASSERT_TRUE(importer->importURL(url, "clash", "clash.meta/1.19.0").imported);
  auto big = status(id, "Big");
  EXPECT_EQ((*big)["count"], 1);
  EXPECT_EQ((*big)["lastError"], "finding:providerTooLarge::10485760:");
  EXPECT_EQ(profiles->resolved(id)->rules.size(), 6u);
}

TEST_F(NginxImportTest, ASlowBodyTimesOutAndKeepsWhatWasStored) {
  // A provider behind a 1 KiB/s limit: a short list arrives in time.
  serve("prov/p.txt", links(2));
  serve("p.yaml", "proxy-providers:\n  P: {type: http, url: \"" + nginx.http("/slow/prov/p.txt") +
                      "\", interval: 3600}\nproxy-groups:\n  - {name: G, type: select, use: [P]}\n");
  makeImporter(*session, nginx.http("/w/geosite"), std::chrono::seconds(1));
  auto first = importer->importURL(nginx.http("/w/p.yaml"), "p", "clash.meta/1.19.0");
  ASSERT_TRUE(first.imported) << first.error;
  EXPECT_EQ(first.imported->record.proxyCount, 2);
  // A megabyte does not: the download times out and the cached copy stands in.
  serve("prov/p.txt", links(3) + std::string(1 << 20, '#'));
  fs::path cache = *store->storeDirectory() / "providers_proxy-P.json";
  struct utimbuf old {};
  old.actime = old.modtime = ::time(nullptr) - 3601;
  ASSERT_EQ(::utime(cache.c_str(), &old), 0);
  auto again = importer->importURL(nginx.http("/w/p.yaml"), "p", "clash.meta/1.19.0");
  ASSERT_TRUE(again.imported) << again.error;
  EXPECT_EQ(again.imported->record.proxyCount, 2);
  auto resolved = profiles->resolved(again.imported->record.id);
  ASSERT_EQ(resolved->providers.size(), 1u);
  EXPECT_EQ(resolved->providers[0]["lastError"], net::HttpError{net::HttpErrorCode::timedOut}.stored());
  EXPECT_EQ(resolved->providers[0]["count"], 2);

  // The subscription itself under the same limit.
  auto slow = importer->importURL(nginx.http("/slow/prov/p.txt"), "s", "clash.meta/1.19.0");
  EXPECT_FALSE(slow.imported);
  EXPECT_EQ(slow.error, profiles::ImportError::described(net::HttpError{net::HttpErrorCode::timedOut}.stored()));
}

}  // namespace
}  // namespace vindle::subscriptions
