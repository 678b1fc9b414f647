// The partner API client against openssl s_server on loopback: a chain of a
// test root, an EC intermediate and an RSA leaf, pins on either, a chain the
// client does not trust, and a redirect it must hand back unfollowed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "providers/partner_api_client.h"
#include "support/base64.h"
#include "testing/child_process.h"

namespace vindle::providers {
namespace {

namespace fs = std::filesystem;

using testing::readFile;

int run(const std::string& command) {
  int status = -1;
  testing::shell(command, &status);
  return status;
}

// The pin of a certificate, as openssl computes it.
std::string pinOf(const fs::path& certificate) {
  const fs::path der = certificate.string() + ".spki";
  run("openssl x509 -in " + certificate.string() + " -pubkey -noout | openssl pkey -pubin -outform DER -out " +
      der.string());
  auto pin = spkiPin(readFile(der));
  return pin.value_or("");
}

class PartnerAPIClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vindle-partner-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string d = dir_.string() + "/";
    auto ca = [&](const std::string& name) {
      return run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + name + ".key -out " + d + name +
                 ".pem -days 2 -subj /CN=" + name +
                 " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") == 0;
    };
    ASSERT_TRUE(ca("root") && ca("stranger"));
    std::ofstream(d + "int.ext") << "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
    std::ofstream(d + "leaf.ext") << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    ASSERT_EQ(run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "int.key -out " +
                  d + "int.csr -subj /CN=intermediate"), 0);
    ASSERT_EQ(run("openssl x509 -req -in " + d + "int.csr -CA " + d + "root.pem -CAkey " + d +
                  "root.key -CAcreateserial -out " + d + "int.pem -days 2 -extfile " + d + "int.ext"), 0);
    ASSERT_EQ(run("openssl req -newkey rsa:2048 -nodes -keyout " + d + "leaf.key -out " + d +
                  "leaf.csr -subj /CN=127.0.0.1"), 0);
    ASSERT_EQ(run("openssl x509 -req -in " + d + "leaf.csr -CA " + d + "int.pem -CAkey " + d +
                  "int.key -CAcreateserial -out " + d + "leaf.pem -days 2 -extfile " + d + "leaf.ext"), 0);
    // s_server -HTTP answers each path with that file as the whole response.
    std::ofstream(dir_ / "ok") << "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\npartner";
    std::ofstream(dir_ / "moved") << "HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1:9/secret\r\n\r\n";
    const fs::path log = dir_ / "server.log";
    // s_server -HTTP serves paths below its working folder.
    server_ = testing::spawnLogged({"sh", "-c",
                                    "cd " + d + " && exec openssl s_server -accept 127.0.0.1:0 -cert leaf.pem -key "
                                    "leaf.key -cert_chain int.pem -HTTP"},
                                   log);
    ASSERT_GT(server_, 0);
    // The listener's line names its port.
    const std::regex accept("ACCEPT 127\\.0\\.0\\.1:([0-9]+)");
    testing::waitFor(
        [&] {
          std::smatch match;
          const std::string text = readFile(log);
          if (std::regex_search(text, match, accept)) port_ = std::stoi(match[1]);
          return port_ != 0;
        },
        std::chrono::seconds(60));
    ASSERT_NE(port_, 0) << readFile(log);
  }
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  net::HttpResult get(std::set<std::string> pins, const std::string& trust, const std::string& path) {
    PartnerAPIConfiguration configuration;
    configuration.baseURL = "https://127.0.0.1:" + std::to_string(port_) + "/";
    if (!pins.empty()) configuration.pinnedSPKIHashes["127.0.0.1"] = std::move(pins);
    configuration.timeout = 60;
    PartnerAPIClient client(configuration, [] { return std::optional<std::string>("token"); },
                            dir_ / (trust + ".pem"));
    return client.send("GET", path);
  }

  fs::path dir_;
  pid_t server_ = -1;
  int port_ = 0;
};

TEST_F(PartnerAPIClientTest, PinsOnTheChainAndRedirects) {
  const std::string leafPin = pinOf(dir_ / "leaf.pem");
  const std::string intermediatePin = pinOf(dir_ / "int.pem");
  ASSERT_FALSE(leafPin.empty());
  ASSERT_FALSE(intermediatePin.empty());
  const std::string otherPin = base64Encode(std::string(32, 'x'));

  struct Case {
    const char* name;
    std::set<std::string> pins;
    const char* trust;
    const char* path;
    int status;  // 0: refused
  };
  const Case cases[] = {
      {"a pin on the intermediate only", {otherPin, intermediatePin}, "root", "ok", 200},
      {"a pin on the leaf", {leafPin}, "root", "ok", 200},
      {"no pins: the verification alone decides", {}, "root", "ok", 200},
      {"no pin matches", {otherPin}, "root", "ok", 0},
      {"a failed chain despite a matching pin", {leafPin, intermediatePin}, "stranger", "ok", 0},
      {"a redirect comes back unfollowed", {intermediatePin}, "root", "moved", 302},
  };
  for (const auto& c : cases) {
    auto result = get(c.pins, c.trust, c.path);
    if (c.status == 0) {
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_EQ(result.error->code, net::HttpErrorCode::tlsFailed) << c.name;
      continue;
    }
    ASSERT_TRUE(result.response) << c.name << ": " << (result.error ? result.error->logLine() : "");
    EXPECT_EQ(result.response->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(result.response->body, "partner") << c.name;
    }
  }
}

TEST(PartnerPins, OnlyPinnableKeysHaveAPin) {
  EXPECT_FALSE(spkiPin(""));
  EXPECT_FALSE(spkiPin("not a key"));
  EXPECT_TRUE(chainMatchesPins({}, {}));
  EXPECT_FALSE(chainMatchesPins({"x"}, {}));
}

}  // namespace
}  // namespace vindle::providers
