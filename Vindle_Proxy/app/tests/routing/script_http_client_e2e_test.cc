// A script's $httpClient in the real tunnel helper: a cron script (every
// second) asks a web server of the far namespace on a private address and
// on a public one the profile's rules reject, then reports both outcomes to
// the same server. Local and private targets are refused until the person
// turns "script_allow_local_targets" on (the setting is read at each
// request, so the running tunnel follows it without a reconnect). The
// public address is reachable from the client namespace by its route, so
// only a request that entered the tunnel, whose rules decide, stays
// unanswered there: the helper's requests no longer bypass it.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/tests/tunnel_lab.h"

namespace vindle {
namespace {

using namespace std::chrono_literals;

class ScriptHttpClientEndToEnd : public testing::TunnelLab {
 protected:
  void SetUp() override {
    openLab("vindle-shc", {"/usr/bin/ss-server", "/usr/bin/python3"});
    if (IsSkipped() || HasFatalFailure()) return;
    at("ip addr add 10.77.0.1/32 dev lo");
    at("ip addr add 198.51.100.7/32 dev lo");
    startPeer();
    spawn({"ip", "netns", "exec", far_, "python3", "-u", "-m", "http.server", "8080", "--bind", "0.0.0.0",
           "--directory", root_.string()},
          root_ / "web.log");
    ASSERT_TRUE(farListensOn("0.0.0.0:8080"));
    ASSERT_TRUE(farListensOn("203.0.113.1:8388"));
  }

  // Requests for `target` the far web server answered.
  int hits(const std::string& target) {
    const std::string log = testing::readFile(root_ / "web.log");
    const std::string needle = "\"GET " + target;
    int count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
  }
};

TEST_F(ScriptHttpClientEndToEnd, LocalTargetsAreRefusedUntilThePersonAllowsThem) {
  // The person's own script, in the store's script folder.
  const auto script = root_ / "shared" / "Scripts" / "probe.js";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << "function outcome(error) { return error ? 'refused' : 'reached'; }\n"
                           "$httpClient.get('http://10.77.0.1:8080/local', function (localError) {\n"
                           "  $httpClient.get('http://198.51.100.7:8080/blocked', function (blockedError) {\n"
                           "    $httpClient.get('http://203.0.113.1:8080/ran?local=' + outcome(localError) +\n"
                           "                    '&blocked=' + outcome(blockedError), function () { $done(); });\n"
                           "  });\n"
                           "});\n";
  const auto conf = root_ / "probe.conf";
  std::ofstream(conf) << "[Rule]\nIP-CIDR,198.51.100.0/24,REJECT\n"
                      << "[Script]\nprobe = type=cron,cronexp=\"* * * * * *\",script-path=probe.js,timeout=10\n";
  ::chmod(script.c_str(), 0644);
  ::chmod(conf.c_str(), 0644);

  ASSERT_NO_FATAL_FAILURE(importLinkAndConfig(conf, "probe"));
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(connectLab());

  // By default the script runs, is refused the private address, and says so.
  ASSERT_TRUE(testing::waitFor([&] { return hits("/ran?local=refused&blocked=refused") > 0; }, 60s))
      << testing::readFile(root_ / "web.log") << vpnLog();
  EXPECT_EQ(hits("/local"), 0);
  EXPECT_EQ(hits("/ran?local=reached"), 0);

  std::string allowed = verb("settings set script_allow_local_targets true", &status);
  ASSERT_EQ(status, 0) << allowed;
  ASSERT_TRUE(testing::waitFor([&] { return hits("/ran?local=reached&blocked=refused") > 0; }, 60s))
      << testing::readFile(root_ / "web.log") << vpnLog();
  EXPECT_GT(hits("/local"), 0);
  EXPECT_EQ(hits("/blocked"), 0);
  EXPECT_EQ(hits("/ran?local=reached&blocked=reached"), 0);
}

}  // namespace
}  // namespace vindle
