#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "cli/verbs.h"
#include "support/json.h"

namespace vindle::cli {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> args, const std::string& input = {}) {
  CommandLine commandLine("vindleproxy", "test", app::CoreServiceAccess::process());
  addLinkVerbs(commandLine);
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = commandLine.run(args, in, out, err);
  return {status, out.str(), err.str()};
}

TEST(LinkVerbs, ParseOneLink) {
  Outcome r = run({"link", "parse", "trojan://pw@example.com?sni=a#N"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  auto json = parseJSON(r.out);
  ASSERT_TRUE(json && json->is_object());
  EXPECT_EQ((*json)["type"], "Trojan");
  EXPECT_EQ((*json)["host"], "example.com");
  EXPECT_EQ((*json)["port"], 443);
  EXPECT_EQ((*json)["sni"], "a");
  EXPECT_EQ((*json)["name"], "N");
}

TEST(LinkVerbs, BadLinkIsUsageErrorWithItsText) {
  Outcome r = run({"link", "parse", "foo://x"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("FOO isn't supported. Vindle Proxy doesn't recognize this link type."), std::string::npos) << r.err;
}

TEST(LinkVerbs, ParseManyFromStandardInput) {
  Outcome r = run({"link", "parse", "-"}, "trojan://pw@example.com#A\n\n  \nbad\nvless://id@h.example:443?allowInsecure=1#B\n");
  EXPECT_EQ(r.status, kExitUsage);
  auto json = parseJSON(r.out);
  ASSERT_TRUE(json && json->is_array());
  ASSERT_EQ(json->size(), 2u);
  EXPECT_EQ((*json)[1]["name"], "B");
  EXPECT_NE(r.err.find("line 4: This server link is incomplete or malformed."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"B\" accepts any server certificate"), std::string::npos) << r.err;
}

TEST(LinkVerbs, ParseBase64SubscriptionBodyAndWireGuardConfig) {
  // "trojan://pw@example.com#A\nhy2://pw@example.com#B\n" in base64.
  Outcome sub = run({"link", "parse", "-"}, "dHJvamFuOi8vcHdAZXhhbXBsZS5jb20jQQpoeTI6Ly9wd0BleGFtcGxlLmNvbSNCCg==\n");
  ASSERT_EQ(sub.status, kExitOk) << sub.err;
  EXPECT_EQ(parseJSON(sub.out)->size(), 2u);

  Outcome wg = run({"link", "parse", "-"}, "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = vpn.example.com:51820\n");
  ASSERT_EQ(wg.status, kExitOk) << wg.err;
  auto json = parseJSON(wg.out);
  ASSERT_EQ(json->size(), 1u);
  EXPECT_EQ((*json)[0]["type"], "WireGuard");
}

TEST(LinkVerbs, ImportStoresThroughTheServerRepository) {
  auto dir = std::filesystem::temp_directory_path() / ("link-verbs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);

  Outcome first = run({"link", "import", "--json", "-"}, "trojan://pw@example.com#A\nhy2://secret@example.com#B\n");
  ASSERT_EQ(first.status, kExitOk) << first.err;
  auto outcomes = parseJSON(first.out);
  ASSERT_TRUE(outcomes && outcomes->size() == 2u) << first.out;
  EXPECT_EQ((*outcomes)[0]["outcome"], "added");
  EXPECT_EQ((*outcomes)[1]["outcome"], "added");

  Outcome again = run({"link", "import", "--json", "trojan://pw@example.com#A"});
  ASSERT_EQ(again.status, kExitOk) << again.err;
  EXPECT_EQ((*parseJSON(again.out))[0]["outcome"], "unchanged");
  EXPECT_TRUE(std::filesystem::exists(dir / "proxy-servers.json"));

  Outcome bad = run({"link", "import", "vless://@h.example:443"});
  EXPECT_EQ(bad.status, kExitUsage);
  EXPECT_NE(bad.err.find("missing its user ID"), std::string::npos) << bad.err;
  std::filesystem::remove_all(dir);
}

TEST(LinkVerbs, ImportSaysWhenTheDefaultServerCouldNotBeWritten) {
  auto dir = std::filesystem::temp_directory_path() / ("link-verbs-default-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  // A folder where the default's file goes: nothing can be renamed over it.
  std::filesystem::create_directories(dir / "default-server-id.json");

  Outcome r = run({"link", "import", "trojan://pw@example.com#A"});
  EXPECT_EQ(r.status, kExitFailure) << r.out << r.err;
  EXPECT_NE(r.err.find("could not be written as the default server"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("default server:"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "proxy-servers.json"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vindle::cli
