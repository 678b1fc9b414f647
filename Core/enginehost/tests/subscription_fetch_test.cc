// Subscription payloads and the http(s) fetch of the engine runner's
// subscription refresh (against nginx on loopback).
#include <gtest/gtest.h>

#include "enginehost/engine_runner.h"
#include "support/base64.h"
#include "testing/local_nginx.h"

namespace vindle::enginehost {
namespace {

constexpr char kShadowsocks[] = "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwdw@192.0.2.1:8388#First";
constexpr char kTrojan[] = "trojan://secret@192.0.2.2:443?sni=example.com#Second";

std::vector<std::string> hosts(const std::vector<ProxyServer>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.host);
  return out;
}

TEST(SubscriptionPayload, ReadsEveryLinkItKnowsInEachForm) {
  std::string plain = std::string(kShadowsocks) + "\r\n" + kTrojan + "\n";
  std::string encoded = base64Encode(plain);
  std::string wrapped = encoded.substr(0, 20) + "\n" + encoded.substr(20) + "\n";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> hosts;
  } cases[] = {
      {"plain lines", plain, {"192.0.2.1", "192.0.2.2"}},
      {"base64 list", encoded, {"192.0.2.1", "192.0.2.2"}},
      {"base64 with line breaks", wrapped, {"192.0.2.1", "192.0.2.2"}},
      {"unknown and broken lines skipped", std::string("# comment\nfoo://x\nvmess://!!\n") + kTrojan,
       {"192.0.2.2"}},
      {"empty", "", {}},
      {"not base64, not links", "<html>busy</html>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hosts(parseSubscriptionPayload(c.body)), c.hosts) << c.name;
}

TEST(SubscriptionFetch, RefusesAnswersWithoutServers) {
  if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
  testing::LocalNginx nginx;
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  HTTPSubscriptionFetcher fetcher(nginx.caFile());
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {nginx.https("/busy"), "HTTP status 503"},
      {nginx.http("/ip"), "the subscription holds no server"},
      // The redirect is followed: the answer judged is the one it leads to.
      {nginx.http("/moved"), "the subscription holds no server"},
  };
  for (const auto& c : cases) {
    auto result = fetcher.fetch(c.url);
    EXPECT_TRUE(result.servers.empty()) << c.url;
    EXPECT_EQ(result.error.value_or(""), c.error) << c.url;
  }
}

}  // namespace
}  // namespace vindle::enginehost
