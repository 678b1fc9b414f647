// The provider verbs as a user runs them: the built vindleproxy with its real
// default paths (the settings suite under HOME, the shared directory
// /var/lib/vindleproxy, vpn.log there) inside a mount namespace of each run
// where /var/lib is this test's folder and /etc shows the test's
// vindleproxy/providers.json over the machine's /etc (a read-only overlay), as
// an unprivileged user. The vendor services are one HTTPS mock on loopback.
// After every scenario no secret is in any file of the run but the credential
// file. Needs root; skips otherwise.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/base64.h"
#include "support/json.h"
#include "testing/https_vendor_mock.h"
#include "verb_launch.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MockReply;
using testing::RecordedRequest;

using verbtest::kGroup;
using verbtest::kUser;
using verbtest::slurp;
using verbtest::VerbRun;

class ProviderVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    verbtest::makeVerbRoot(root_, "/tmp/vindle-provider-verbs-XXXXXX", {"home", "varlib", "work", "etc/vindleproxy"});
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(certificates_.ok());
    fs::copy_file(certificates_.caFile(), root_ / "ca.pem");
    fs::permissions(root_ / "ca.pem", fs::perms(0644));
    ASSERT_TRUE(vendor_.start());
  }

  void TearDown() override {
    vendor_.stop();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // The installation's file, /etc/vindleproxy/providers.json inside the runs.
  void writeConfig(const Json& config) {
    fs::path file = root_ / "etc" / "vindleproxy" / "providers.json";
    std::ofstream(file, std::ios::trunc) << writeJSON(config);
    fs::permissions(file, fs::perms(0644));
  }
  Json vendorConfig() const {
    return Json{{"providers.mullvad.baseURL", vendor_.url("/mullvad")},
                {"providers.ivpn.baseURL", vendor_.url("/ivpn")},
                {"providers.airvpn.baseURL", vendor_.url("/airvpn")}};
  }

  VerbRun verb(const std::vector<std::string>& args, const std::string& input = "") {
    verbtest::VerbPlace place;
    place.varlib = (root_ / "varlib").string();
    place.etc = (root_ / "etc").string();
    place.workdir = (root_ / "work").string();
    place.env = {{"HOME", (root_ / "home").string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"VINDLE_CRASH_HANDLERS", "0"},
                 {"VINDLE_PROXY_PROVIDERS_TEST_CA_FILE", (root_ / "ca.pem").string()}};
    return verbtest::runVerb(verbtest::VerbLaunch(VINDLE_CLI_BINARY, args, std::move(place)), root_, input, 90s);
  }

  // Every file of the run that holds `secret`, the credential file left out.
  std::vector<std::string> filesHolding(const std::string& secret) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file() || entry.path().filename() == "credentials.plist" ||
          entry.path().filename() == "stdin" || entry.path().filename() == "stdout") {
        continue;
      }
      if (slurp(entry.path()).find(secret) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }
  fs::path vpnLog() const { return root_ / "varlib" / "vindleproxy" / "vpn.log"; }
  Json storedServers() {
    auto run = verb({"servers", "list", "--json"});
    auto json = parseJSON(run.out);
    return json ? *json : Json::array();
  }

  testing::TestCertificates certificates_;
  testing::HttpsVendorMock vendor_{certificates_};
  fs::path root_;
};

TEST_F(ProviderVerbs, VerifiesEnvelopesSignedByTheOpensslTool) {
  fs::path dir = root_ / "work";
  std::string doc = writeJSON(Json{{"version", 3}, {"providers", Json::array()}});
  auto sh = [&](const std::string& command) {
    return std::system(("cd " + dir.string() + " && " + command + " >/dev/null 2>&1").c_str()) == 0;
  };
  // The built-in directory as the publisher would write it.
  auto list = verb({"providers", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  Json entries = Json::array();
  auto listed = parseJSON(list.out);
  ASSERT_TRUE(listed) << list.out;
  for (auto entry : *listed) {
    for (const char* extra : {"link", "oneTap", "accent", "monogram"}) entry.erase(extra);
    entries.push_back(entry);
  }
  ASSERT_EQ(entries.size(), 11u);
  doc = writeJSON(Json{{"version", 3}, {"providers", entries}});
  std::ofstream(dir / "doc.json", std::ios::binary) << doc;
  ASSERT_TRUE(sh("openssl genpkey -algorithm ed25519 -out key.pem && openssl pkey -in key.pem -pubout -outform DER "
                 "-out pub.der && openssl pkeyutl -sign -rawin -inkey key.pem -in doc.json -out doc.sig"));
  std::string der = slurp(dir / "pub.der");
  std::string key = base64Encode(der.substr(der.size() - 32));
  std::ofstream(dir / "t.json") << writeJSON(Json{{"prov-2026-01", key}});
  auto write = [&](const std::string& name, const Json& envelope) {
    std::ofstream(dir / name) << writeJSON(envelope);
    ::chown((dir / name).c_str(), kUser, kGroup);
  };
  Json good{{"payload", base64Encode(doc)}, {"signature", base64Encode(slurp(dir / "doc.sig"))}, {"keyId", "prov-2026-01"}};
  write("env.json", good);
  Json capitals = good;
  capitals["keyId"] = "PROV-2026-01";
  write("capitals.json", capitals);
  auto ok = verb({"providers", "verify", "env.json", "--trust", "t.json"});
  EXPECT_EQ(ok.out, "ok version=3 providers=11\n") << ok.err;
  EXPECT_EQ(ok.status, 0);
  auto rejected = verb({"providers", "verify", "capitals.json", "--trust", "t.json"});
  EXPECT_EQ(rejected.out, "rejected\n");
  EXPECT_EQ(rejected.status, 1);
  // Without --trust the installation's (empty) table rejects everything.
  writeConfig(Json::object());
  EXPECT_EQ(verb({"providers", "verify", "env.json"}).out, "rejected\n");

  // A refresh from the published URL keeps a newer directory.
  std::string v4 = writeJSON(Json{{"version", 4}, {"providers", Json::array({entries[0]})}});
  std::ofstream(dir / "v4.json", std::ios::binary) << v4;
  ASSERT_TRUE(sh("openssl pkeyutl -sign -rawin -inkey key.pem -in v4.json -out v4.sig"));
  vendor_.reply("GET", "/directory/providers.json", 200,
                writeJSON(Json{{"payload", base64Encode(v4)}, {"signature", base64Encode(slurp(dir / "v4.sig"))},
                               {"keyId", "prov-2026-01"}}));
  writeConfig(Json{{"providerDirectory.trustedKeys", {{"prov-2026-01", key}}},
                   {"providerDirectory.url", vendor_.url("/directory/providers.json")}});
  auto refreshed = verb({"providers", "refresh"});
  EXPECT_EQ(refreshed.out, "stored version=4 providers=6\n") << refreshed.err;
  auto after = verb({"providers", "list"});
  EXPECT_EQ(after.out.substr(0, after.out.find('\t')), "marzban");
  EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'), 6);
}

TEST_F(ProviderVerbs, MullvadSignInAddAndSignOutKeepSecretsInTheCredentialFile) {
  writeConfig(vendorConfig());
  const std::string token = "tok-e2e-5eb2c8";
  vendor_.reply("POST", "/mullvad/auth/v1/token", 200, R"({"access_token":")" + token + R"("})");
  vendor_.reply("GET", "/mullvad/accounts/v1/accounts/me", 200, R"({"id":"acc","expiry":"2099-01-01T00:00:00Z"})");
  // The account is full until its old device is removed.
  std::atomic<bool> full{true};
  vendor_.route("POST", "/mullvad/accounts/v1/devices", [&](const RecordedRequest&) {
    if (full) return MockReply{400, R"({"code":"MAX_DEVICES_REACHED"})"};
    return MockReply{201, R"({"id":"dev-9","name":"calm owl","pubkey":"cA==","ipv4_address":"10.66.0.7/32"})"};
  });
  vendor_.reply("GET", "/mullvad/accounts/v1/devices", 200,
                R"([{"id":"dev-old","name":"old phone","pubkey":"b2xk","ipv4_address":"10.66.0.2/32"}])");
  vendor_.route("DELETE", "/mullvad/accounts/v1/devices/dev-old", [&](const RecordedRequest&) {
    full = false;
    return MockReply{204, ""};
  });
  vendor_.reply("GET", "/mullvad/app/v1/relays", 200,
                R"({"wireguard":{"relays":[{"hostname":"se-got-wg-001","public_key":"cmVsYXk=","ipv4_addr_in":"185.213.154.66"}]}})");
  vendor_.reply("DELETE", "/mullvad/accounts/v1/devices/dev-9", 204, "");

  auto limited = verb({"account", "mullvad", "sign-in"}, "1234 5678-9012 3456\n");
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "dev-old\told phone\t10.66.0.2/32\n");
  EXPECT_NE(limited.err.find("maximum number of devices"), std::string::npos) << limited.err;
  EXPECT_EQ(verb({"account", "mullvad", "status"}).out, "signed out\n");

  // The attempt's own token removes the old device; then the sign-in goes through.
  auto signIn = verb({"account", "mullvad", "sign-in", "--replace", "dev-old"}, "1234 5678-9012 3456\n");
  ASSERT_EQ(signIn.status, 0) << signIn.err;
  for (const auto& r : vendor_.requests()) {
    if (r.method == "DELETE") {
      EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
    }
  }
  EXPECT_EQ(signIn.out, "signed in account ************3456 device dev-9\n");
  // A server list that cannot be written (a folder in its file's place): the
  // add says so and reports nothing added.
  const fs::path list = root_ / "varlib" / "vindleproxy" / "proxy-servers.json";
  fs::create_directories(list / "taken");
  auto refused = verb({"account", "mullvad", "add", "se-got-wg-001"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("could not be written"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  fs::remove_all(list);
  auto add = verb({"account", "mullvad", "add", "se-got-wg-001"});
  ASSERT_EQ(add.status, 0) << add.err;
  Json servers = storedServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]["type"], "WireGuard");
  EXPECT_EQ(servers[0]["port"], 51820);
  EXPECT_EQ(servers[0]["wgKeepalive"], 25);
  EXPECT_EQ(servers[0]["wgDNS"], "10.64.0.1");

  std::string credentials = slurp(root_ / "varlib" / "vindleproxy" / "credentials.plist");
  EXPECT_NE(credentials.find("mullvad-credentials"), std::string::npos) << "the sign-in is in the credential file";
  auto auth = vendor_.requests();
  ASSERT_FALSE(auth.empty());
  EXPECT_EQ(parseJSON(auth[0].body)->at("account_number"), "1234567890123456");
  EXPECT_TRUE(slurp(vpnLog()).find("[Providers] mullvad signed in") != std::string::npos);

  auto signOut = verb({"account", "mullvad", "sign-out"});
  EXPECT_EQ(signOut.status, 0);
  EXPECT_EQ(verb({"account", "mullvad", "status"}).out, "signed out\n");
  EXPECT_EQ(storedServers().size(), 1u);
  for (const std::string& secret : std::vector<std::string>{"1234567890123456", "12345678", token}) {
    EXPECT_EQ(filesHolding(secret), std::vector<std::string>{}) << secret;
  }
}

TEST_F(ProviderVerbs, IVPNCaptchaAirVPNAndPanelFromTheTerminal) {
  writeConfig(vendorConfig());
  int attempts = 0;
  vendor_.route("POST", "/ivpn/v4/session/new", [&](const RecordedRequest&) {
    if (++attempts == 1) return MockReply{200, R"({"status":70001,"captcha_id":"cap-1","captcha_image":"UE5H"})"};
    return MockReply{200, R"({"status":200,"token":"ivpn-sess-7c1","wireguard":{"ip_address":"172.21.0.4"}})"};
  });
  auto first = verb({"account", "ivpn", "sign-in"}, "i-AAAA-BBBB-CCCC\n");
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.err.find("--captcha-id cap-1"), std::string::npos) << first.err;
  EXPECT_EQ(slurp(root_ / "work" / "ivpn-captcha.png"), "PNG");
  auto second = verb({"account", "ivpn", "sign-in", "--captcha-id", "cap-1"}, "i-AAAA-BBBB-CCCC\nanswer-42\n");
  ASSERT_EQ(second.status, 0) << second.err;
  auto sent = vendor_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(parseJSON(sent[1].body)->at("captcha"), "answer-42");
  EXPECT_NE(parseJSON(sent[0].body)->at("wg_public_key"), parseJSON(sent[1].body)->at("wg_public_key"));

  const std::string apiKey = "airvpn-key-0d9f3e";
  vendor_.reply("GET", "/airvpn/api/devices/", 200, R"({"result":"ok","devices":[{"name":"desk"}]})");
  vendor_.reply("GET", "/airvpn/api/status/", 200,
                R"({"result":"ok","servers":[{"public_name":"Alchiba","country_name":"Netherlands","health":"ok"}]})");
  vendor_.reply("GET", "/airvpn/api/generator/", 200,
                "[Interface]\nPrivateKey = YWlycHJpdg==\nAddress = 10.128.0.9/32\n[Peer]\nPublicKey = cGVlcg==\n"
                "Endpoint = 134.19.179.245:1637\n");
  // A credential file the verbs refuse (a link in its place): the sign-in
  // says it could not be kept and nothing claims it.
  const fs::path credentials = root_ / "varlib" / "vindleproxy" / "credentials.plist";
  const fs::path aside = root_ / "varlib" / "vindleproxy" / "credentials.aside";
  fs::rename(credentials, aside);
  fs::create_symlink(aside, credentials);
  auto refused = verb({"account", "airvpn", "sign-in"}, apiKey + "\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("could not be written to the credential file"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  fs::remove(credentials);
  fs::rename(aside, credentials);
  EXPECT_EQ(verb({"account", "airvpn", "status"}).out.substr(0, 10), "signed out");

  auto air = verb({"account", "airvpn", "sign-in"}, apiKey + "\n");
  ASSERT_EQ(air.status, 0) << air.err;
  auto added = verb({"account", "airvpn", "add", "Alchiba"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("added AirVPN \u00b7 Alchiba (Netherlands)"), std::string::npos);
  for (const auto& r : vendor_.requests()) {
    if (r.path() == "/airvpn/api/status/") {
      EXPECT_EQ(r.header("API-KEY"), std::nullopt);
    }
    if (r.path() == "/airvpn/api/generator/") {
      EXPECT_EQ(r.header("API-KEY"), apiKey);
    }
  }

  const std::string password = "panel-pass-a71";
  vendor_.reply("POST", "/api/v1/passport/auth/login", 200, R"({"data":{"auth_data":"panel-token-e2e"}})");
  vendor_.reply("GET", "/api/v1/user/getSubscribe", 200, R"({"data":{"subscribe_url":"https://sub.example/s?token=x"}})");
  auto panel = verb({"account", "panel", "sign-in", vendor_.url("/login"), "--email", "me@example.com"}, password + "\n");
  EXPECT_EQ(panel.out, "https://sub.example/s?token=x\n") << panel.err;
  Json servers = storedServers();
  EXPECT_EQ(servers.size(), 1u);
  for (const std::string& secret : std::vector<std::string>{std::string("i-aaaa-bbbb-cccc"), std::string("ivpn-sess-7c1"), apiKey, password,
                                   std::string("panel-token-e2e"), std::string("YWlycHJpdg==")}) {
    EXPECT_EQ(filesHolding(secret), std::vector<std::string>{}) << secret;
  }
}

}  // namespace
}  // namespace vindle
