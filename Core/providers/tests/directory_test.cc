#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "providers/connect_link.h"
#include "providers/directory_envelope.h"
#include "providers/directory_store.h"
#include "providers/provider_configuration.h"
#include "support/base64.h"
#include "testing/fake_clock.h"
#include "testing/file_size_cap.h"
#include "testing/local_nginx.h"

namespace vindle::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) { return vindle::testing::readFile(path); }

// An Ed25519 key of the openssl tool; signatures come from `openssl pkeyutl`,
// not from this program's code.
class OpensslSigner {
 public:
  OpensslSigner() {
    char pattern[] = "/tmp/vindle-signer-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ok_ = run("openssl genpkey -algorithm ed25519 -out key.pem") &&
          run("openssl pkey -in key.pem -pubout -outform DER -out pub.der");
    std::string der = slurp(dir_ / "pub.der");
    if (der.size() >= 32) publicKey_ = base64Encode(der.substr(der.size() - 32));
  }
  ~OpensslSigner() { fs::remove_all(dir_); }
  bool ok() const { return ok_ && !publicKey_.empty(); }
  const std::string& publicKey() const { return publicKey_; }

  std::string sign(const std::string& payload) {
    std::ofstream(dir_ / "payload.bin", std::ios::binary) << payload;
    fs::remove(dir_ / "sig.bin");
    if (!run("openssl pkeyutl -sign -rawin -inkey key.pem -in payload.bin -out sig.bin")) return {};
    return slurp(dir_ / "sig.bin");
  }
  // A complete envelope of a document.
  std::string envelope(const std::string& document, const std::string& keyId = "prov-2026-01") {
    return writeJSON(Json{{"payload", base64Encode(document)}, {"signature", base64Encode(sign(document))},
                          {"keyId", keyId}});
  }

 private:
  bool run(const std::string& command) {
    return std::system(("cd " + dir_.string() + " && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  fs::path dir_;
  bool ok_ = false;
  std::string publicKey_;
};

std::string wrap76(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
  return out;
}

std::vector<std::string> ids(const std::vector<Provider>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

Json entryJSON(const std::string& id, const std::string& name, std::optional<std::int64_t> rank,
               std::optional<std::string> website = std::nullopt) {
  Json j{{"id", id}, {"name", name}, {"kind", "panel"}, {"summary", "s"}, {"instructions", Json::array()}};
  if (rank) j["rank"] = *rank;
  if (website) j["website"] = *website;
  return j;
}

std::string document(std::int64_t version, Json providers) {
  return writeJSON(Json{{"version", version}, {"providers", std::move(providers)}});
}

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(signer.ok()) << "openssl could not make an Ed25519 key"; }
  TrustTable trust() { return {{"prov-2026-01", signer.publicKey()}}; }
  OpensslSigner signer;
};

TEST_F(DirectoryTest, VerifiesOnlyTheSignedBytesUnderTheNamedKey) {
  const std::string doc = writeJSON(ProviderDirectory::builtIn().toJSON());
  const std::string sig = base64Encode(signer.sign(doc));
  const std::string payload = base64Encode(doc);
  auto env = [&](Json j) { return writeJSON(j); };
  Json good{{"payload", payload}, {"signature", sig}, {"keyId", "prov-2026-01"}};
  std::string noVersion = writeJSON(Json{{"providers", Json::array()}});
  std::string badKind = document(3, Json::array({entryJSON("x", "X", 1)}));
  badKind.replace(badKind.find("\"panel\""), 7, "\"vendor\"");
  std::string noIssuedAt = document(4, Json::array({entryJSON("x", "X", 1)}));
  std::string payloadWithBadBits = payload;
  // The last character before the padding carries unused bits; flipping one
  // of them decodes to the same bytes in a lenient decoder.
  std::size_t last = payloadWithBadBits.find_last_not_of('=');
  payloadWithBadBits[last] = static_cast<char>(payloadWithBadBits[last] + 1);

  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  Json extra = good;
  extra["comment"] = 1;
  for (const auto& c : std::vector<Case>{
           {"signed by the trusted key", env(good), true},
           {"extra member ignored", env(extra), true},
           {"no issuedAt", signer.envelope(noIssuedAt), true},
           {"keyId in capitals", env(Json{{"payload", payload}, {"signature", sig}, {"keyId", "PROV-2026-01"}}), false},
           {"unknown key id", signer.envelope(doc, "prov-2027-01"), false},
           {"reformatted payload",
            env(Json{{"payload", base64Encode(writeJSON(ProviderDirectory::builtIn().toJSON(), kStoredJSON))},
                     {"signature", sig},
                     {"keyId", "prov-2026-01"}}),
            false},
           {"payload wrapped at 76", env(Json{{"payload", wrap76(payload)}, {"signature", sig}, {"keyId", "prov-2026-01"}}),
            false},
           {"signature wrapped at 76", env(Json{{"payload", payload}, {"signature", wrap76(sig)}, {"keyId", "prov-2026-01"}}),
            false},
           {"unused bits set", env(Json{{"payload", payloadWithBadBits}, {"signature", sig}, {"keyId", "prov-2026-01"}}),
            false},
           {"numeric member", env(Json{{"payload", payload}, {"signature", sig}, {"keyId", 5}}), false},
           {"missing signature", env(Json{{"payload", payload}, {"keyId", "prov-2026-01"}}), false},
           {"no version", signer.envelope(noVersion), false},
           {"bad kind", signer.envelope(badKind), false},
           {"empty input", "", false},
           {"not JSON", "payload", false},
       }) {
    auto directory = verifyDirectoryEnvelope(c.bytes, trust());
    EXPECT_EQ(directory.has_value(), c.accepted) << c.name;
  }
  auto directory = verifyDirectoryEnvelope(env(good), trust());
  ASSERT_TRUE(directory);
  EXPECT_EQ(*directory, ProviderDirectory::builtIn());
  EXPECT_EQ(verifyDirectoryEnvelope(env(good), {}), std::nullopt);
  Json textRank = entryJSON("x", "X", std::nullopt);
  textRank["rank"] = "10";
  EXPECT_EQ(verifyDirectoryEnvelope(signer.envelope(document(3, Json::array({textRank}))), trust()), std::nullopt);
}

TEST(ProviderDirectoryModel, BuiltInListAndUsability) {
  const auto& builtIn = ProviderDirectory::builtIn();
  EXPECT_EQ(builtIn.version, 3);
  EXPECT_EQ(ids(builtIn.mergedProviders(builtIn.providers)),
            (std::vector<std::string>{"marzban", "v2board", "sspanel", "astrill", "airvpn", "mullvad", "ivpn", "proton",
                                      "windscribe", "ovpn", "other"}));
  struct Case {
    const char* name;
    std::string id, title;
    std::optional<std::string> website;
    bool usable;
  };
  for (const auto& c : std::vector<Case>{{"plain", "a", "A", std::nullopt, true},
                                         {"space id counts", " ", "A", std::nullopt, true},
                                         {"empty name", "a", "", std::nullopt, false},
                                         {"http website", "a", "A", "http://example.com", false},
                                         {"no host", "a", "A", "https:", false},
                                         {"capital scheme", "a", "A", "HTTPS://example.com", true},
                                         {"leading space", "a", "A", " https://example.com", false}}) {
    Provider p;
    p.id = c.id;
    p.name = c.title;
    p.website = c.website;
    EXPECT_EQ(p.isUsable(), c.usable) << c.name;
  }
  auto minimal = Provider::fromJSON(*parseJSON(R"({"id":"a","name":"A","kind":"manual","summary":"s",
                                                   "instructions":[],"required":null})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->required, std::nullopt);
  EXPECT_EQ(minimal->toJSON().size(), 5u);
}

TEST_F(DirectoryTest, MergesWithRequiredBuiltInEntries) {
  struct Case {
    const char* name;
    Json providers;
    std::vector<std::string> expected;
  };
  Json airvpnNoRank = entryJSON("airvpn", "AirVPN", std::nullopt);
  for (const auto& c : std::vector<Case>{
           {"one marzban of rank 5", Json::array({entryJSON("marzban", "Marzban", 5)}),
            {"marzban", "astrill", "airvpn", "windscribe", "ovpn", "other"}},
           {"airvpn without rank goes last", Json::array({airvpnNoRank}),
            {"astrill", "windscribe", "ovpn", "other", "airvpn"}},
           {"http ovpn dropped for the built-in one", Json::array({entryJSON("ovpn", "Mine", 1, "http://x.example")}),
            {"astrill", "airvpn", "windscribe", "ovpn", "other"}},
           {"equal ranks by name without case",
            Json::array({entryJSON("c", "cee", 1), entryJSON("b", "Bee", 1), entryJSON("a", "ay", 1)}),
            {"a", "b", "c", "astrill", "airvpn", "windscribe", "ovpn", "other"}},
       }) {
    auto directory = ProviderDirectory::fromJSON(*parseJSON(document(3, c.providers)));
    ASSERT_TRUE(directory) << c.name;
    EXPECT_EQ(ids(directory->mergedProviders(ProviderDirectory::builtIn().providers)), c.expected) << c.name;
  }
  auto twice = ProviderDirectory::fromJSON(
      *parseJSON(document(3, Json::array({entryJSON("x", "First", 1), entryJSON("y", "Y", 2), entryJSON("x", "Second", 3)}))));
  auto merged = twice->mergedProviders({});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].name, "Second");
}

TEST_F(DirectoryTest, StoreRefreshesFromNginxAtMostOncePerInterval) {
  if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx or openssl missing";
  char pattern[] = "/tmp/vindle-directory-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  fs::create_directories(dir / "www");
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(dir / "www", fs::perms(0755));
  fs::path log = dir / "access.log";
  testing::LocalNginx nginx;
  nginx.addServerConfig("  location /dir/ { access_log " + log.string() + "; alias " + (dir / "www").string() + "/; }\n" +
                        "  location = /broken { access_log " + log.string() + "; return 500; }\n");
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  auto publish = [&](const std::string& bytes) {
    std::ofstream(dir / "www" / "providers.json", std::ios::binary) << bytes;
    fs::permissions(dir / "www" / "providers.json", fs::perms(0644));
  };
  // nginx writes a log line once the answer is out, so the count is awaited
  // (bounded) before it is compared.
  auto requests = [&](int expected) {
    int count = 0;
    for (int i = 0; i < 100; ++i) {
      std::string text = slurp(log);
      count = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      if (count >= expected) break;
      std::this_thread::sleep_for(50ms);
    }
    return count;
  };
  storage::DefaultsSuite suite("providers-test", dir / "suite.plist");
  ProviderDirectoryStore store(&suite, trust());
  net::HttpSubscriptionNetworking network({.caFile = nginx.caFile()});
  testing::FakeClock clock;
  ProviderDirectoryService service(store, network, nginx.https("/dir/providers.json"), clock);

  const std::string v3 = signer.envelope(document(3, Json::array({entryJSON("marzban", "Marzban", 5)})));
  publish(v3);
  EXPECT_TRUE(service.refresh(3600s));
  clock.advance(60s);
  EXPECT_FALSE(service.refresh(3600s));
  EXPECT_EQ(requests(1), 1);
  EXPECT_EQ(store.cachedEnvelope(), v3);
  EXPECT_EQ(ids(store.providers()), (std::vector<std::string>{"marzban", "astrill", "airvpn", "windscribe", "ovpn", "other"}));

  // An equal version is stored, a lower one not; an oversized one leaves the cache.
  const std::string v3b = signer.envelope(document(3, Json::array({entryJSON("v2board", "V2", 1)})));
  publish(v3b);
  EXPECT_TRUE(service.refresh(0s));
  EXPECT_EQ(store.cachedEnvelope(), v3b);
  publish(signer.envelope(document(2, Json::array())));
  EXPECT_FALSE(service.refresh(0s));
  EXPECT_EQ(store.cachedEnvelope(), v3b);
  publish(signer.envelope(document(9, Json::array({entryJSON("big", std::string(kDirectoryCap, 'n'), 1)}))));
  EXPECT_FALSE(service.refresh(0s));
  EXPECT_EQ(store.cachedEnvelope(), v3b);
  EXPECT_EQ(requests(4), 4);

  // A 500, then nothing sent within the interval.
  ProviderDirectoryService failing(store, network, nginx.https("/broken"), clock);
  EXPECT_FALSE(failing.refresh(3600s));
  clock.advance(59min);
  EXPECT_FALSE(failing.refresh(3600s));
  EXPECT_EQ(requests(5), 5);
  clock.advance(1min);
  EXPECT_FALSE(failing.refresh(3600s));
  EXPECT_EQ(requests(6), 6);

  // A cached version-2 directory is ignored; so is one the trust table no longer knows.
  ASSERT_TRUE(suite.set(std::string(ProviderDirectoryStore::kCacheKey),
                        storage::PlistData{signer.envelope(document(2, Json::array({entryJSON("marzban", "M", 5)})))}));
  EXPECT_EQ(store.currentDirectory(), ProviderDirectory::builtIn());
  EXPECT_EQ(store.providers().size(), 11u);
  ProviderDirectoryStore untrusted(&suite, {});
  EXPECT_EQ(untrusted.currentDirectory(), ProviderDirectory::builtIn());
  ProviderDirectoryService unconfigured(untrusted, network, nginx.https("/dir/providers.json"), clock);
  EXPECT_FALSE(unconfigured.refresh(0s));
  EXPECT_EQ(requests(6), 6);
  fs::remove_all(dir);
}

// A downloaded directory the suite cannot take is not reported as stored:
// the cached one stays, and the next refresh stores it.
TEST_F(DirectoryTest, ARefreshTheSuiteCannotTakeIsNotReportedStored) {
  struct OnePage final : net::SubscriptionNetworking {
    net::FetchResult data(const net::FetchRequest& request) override {
      net::FetchResponse response;
      response.finalURL = request.url;
      response.status = 200;
      response.body = body;
      return {response, std::nullopt};
    }
    std::string body;
  } network;
  char pattern[] = "/tmp/vindle-directory-unwritten-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  storage::DefaultsSuite suite("providers-test", dir / "suite.plist");
  ProviderDirectoryStore store(&suite, trust());
  const std::string cached = signer.envelope(document(3, Json::array({entryJSON("marzban", "Marzban", 5)})));
  ASSERT_TRUE(store.storeEnvelope(cached));
  network.body = signer.envelope(document(4, Json::array({entryJSON("v2board", "V2", 1)})));
  testing::FakeClock clock;
  ProviderDirectoryService service(store, network, "https://dir.example/providers.json", clock);
  {
    vindle::testing::FileSizeCap cap(64);
    EXPECT_EQ(service.refreshDirectory(0s), ProviderDirectoryService::Refresh::notWritten);
  }
  EXPECT_EQ(store.cachedEnvelope(), cached);
  EXPECT_TRUE(service.refresh(0s));
  EXPECT_EQ(store.cachedEnvelope(), network.body);
  fs::remove_all(dir);
}

TEST(ProviderConfigurationFile, ReadsWhatIsThereAndNothingElse) {
  auto config = ProviderConfiguration::fromText(R"({
    "providerDirectory.trustedKeys": {"prov-2026-01": "a2V5", "bad": 5},
    "providerDirectory.url": "https://dir.example/providers.json",
    "providers.mullvad.baseURL": 7,
    "providers.airvpn.baseURL": "https://air.example"})");
  EXPECT_EQ(config.trustedKeys, (TrustTable{{"prov-2026-01", "a2V5"}}));
  EXPECT_EQ(config.directoryURL, "https://dir.example/providers.json");
  EXPECT_EQ(config.mullvadBaseURL, std::nullopt);
  EXPECT_EQ(config.ivpnBaseURL, std::nullopt);
  EXPECT_EQ(config.airvpnBaseURL, "https://air.example");
  auto unreadable = ProviderConfiguration::fromText("{not json");
  EXPECT_TRUE(unreadable.trustedKeys.empty());
  EXPECT_EQ(unreadable.directoryURL, std::nullopt);
  EXPECT_TRUE(ProviderConfiguration::fromFile("/nonexistent/providers.json").trustedKeys.empty());
}

TEST(ProviderConnectLinks, BuildsLinksAndBranding) {
  auto provider = [](std::optional<std::string> connect, std::optional<std::string> website,
                     std::optional<std::string> referral) {
    Provider p;
    p.id = "x";
    p.name = "X";
    p.connectURL = std::move(connect);
    p.website = std::move(website);
    p.referral = std::move(referral);
    return p;
  };
  struct Case {
    const char* name;
    Provider p;
    std::optional<std::string> link;
    bool oneTap;
  };
  for (const auto& c : std::vector<Case>{
           {"connect page", provider("https://p.example/setup", std::nullopt, "abc"),
            "https://p.example/setup?client=vindleproxy&callback=vindleproxy://import&ref=abc", true},
           {"client kept", provider("https://p.example/s?client=other", std::nullopt, std::nullopt),
            "https://p.example/s?client=other&callback=vindleproxy://import", true},
           {"website unchanged", provider(std::nullopt, "https://airvpn.org/", std::nullopt), "https://airvpn.org/", false},
           {"http connect hides the website", provider("http://p.example/", "https://ok.example/", std::nullopt),
            std::nullopt, false},
           {"empty referral adds nothing", provider(std::nullopt, "https://w.example/", ""), "https://w.example/", false},
           {"leading space: link but no one-tap", provider(" https://p.example/", std::nullopt, std::nullopt),
            "https://p.example/?client=vindleproxy&callback=vindleproxy://import", false},
           {"referral cannot add items", provider(std::nullopt, "https://w.example/", "a&client=evil=1+2#x"),
            "https://w.example/?ref=a%26client%3Devil%3D1%2B2%23x", false},
           {"only blanks after the scheme: no link, no one-tap", provider("https://    ", std::nullopt, std::nullopt),
            std::nullopt, false},
           {"nothing", provider(std::nullopt, std::nullopt, "r"), std::nullopt, false},
       }) {
    EXPECT_EQ(connectLinkURL(c.p), c.link) << c.name;
    EXPECT_EQ(supportsOneTap(c.p), c.oneTap) << c.name;
  }
  EXPECT_EQ(normalizedHex(" #0af "), "#00AAFF");
  EXPECT_EQ(normalizedHex("12345"), std::nullopt);
  EXPECT_EQ(normalizedHex("#"), std::nullopt);
  for (auto [id, hex] : std::vector<std::pair<std::string, std::string>>{
           {"astrill", "#3B6FD4"}, {"a", "#1F7A8C"}, {"abc", "#C2531F"}, {"", "#A33B6F"}}) {
    EXPECT_EQ(paletteHex(id), hex) << id;
  }
  for (auto [name, letters] : std::vector<std::pair<std::string, std::string>>{
           {"V2Board / Xboard", "VX"}, {"SSPanel-UIM", "SU"}, {"Proton VPN", "PV"}, {"AirVPN", "AI"}, {"IVPN", "IV"},
           {"- -", "?"}, {"\u00e9cole", "\u00c9C"}}) {
    Provider p;
    p.name = name;
    EXPECT_EQ(monogram(p), letters) << name;
  }
  Provider other;
  other.id = "other";
  EXPECT_EQ(logoAssetName(other), "provider.other");
  EXPECT_EQ(accentHex(other), "#6E7781");
}

}  // namespace
}  // namespace vindle::providers
