// Real-IP names resolved by the bridge against dnsmasq in a namespace of the
// test's own, over marked sockets that ask the saved servers directly.
#include <signal.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "../../../tunnel-extension/tests/netns_scope.h"
#include "enginehost/host_network.h"
#include "enginehost/native_core_bridge.h"
#include "fake_engine.h"

namespace vindle::enginehost {
namespace {

// Counts lookups per name and how many run at once. Each lookup waits for
// open() first, so the lookups of every request made before it are still
// running when the later requests come, however slowly the machine runs them.
class CountingResolver final : public HostResolver {
 public:
  explicit CountingResolver(std::shared_ptr<HostResolver> inner) : inner_(std::move(inner)) {}
  ResolvedAddresses resolve(const std::string& name) override {
    {
      std::unique_lock lock(mutex);
      ++perName[name];
      maxRunning = std::max(maxRunning, ++running);
      opened.wait(lock, [this] { return isOpen; });
    }
    auto result = inner_->resolve(name);
    std::lock_guard lock(mutex);
    --running;
    return result;
  }
  void open() {
    std::lock_guard lock(mutex);
    isOpen = true;
    opened.notify_all();
  }

  std::mutex mutex;
  std::condition_variable opened;
  bool isOpen = false;
  std::map<std::string, int> perName;
  int running = 0;
  int maxRunning = 0;

 private:
  std::shared_ptr<HostResolver> inner_;
};

TEST(UplinkResolverNetns, OneLookupPerNameOneFailureAtMostSixAtOnce) {
  tunnel::testing::NetnsScope ns;
  if (!ns.ready()) GTEST_SKIP() << ns.skipReason();
  if (tunnel::testing::runCommand("command -v dnsmasq").empty()) GTEST_SKIP() << "dnsmasq missing";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
             "--listen-address=127.0.0.1", "--user=root", "--pid-file", "--local=/test/",
             "--address=/printer.test/10.1.2.3", "--address=/printer.test/fd00::5",
             "--address=/many.test/10.9.9.9", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};

  auto uplink = std::make_shared<UplinkDNSResolver>(std::vector<std::string>{"127.0.0.1"}, 0x5650, 1000);
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {  // until dnsmasq answers
    ready = uplink->resolve("printer.test").ipv4.has_value();
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ASSERT_TRUE(ready) << "dnsmasq did not answer";

  auto counting = std::make_shared<CountingResolver>(uplink);
  testing::FakeEngineLibrary library;
  BridgeServices services;
  services.systemResolver = std::make_shared<SystemHostResolver>();
  NativeCoreBridge bridge(library, services);
  bridge.setSystemResolver(counting);

  bridge.handleRealIPRequest("Printer.Test");
  bridge.handleRealIPRequest("printer.test");
  bridge.handleRealIPRequest("missing.test");
  for (int i = 0; i < 20; ++i) bridge.handleRealIPRequest(("h" + std::to_string(i) + ".many.test").c_str());
  counting->open();
  bridge.drainBackgroundWork();

  auto answers = library.state.answerSnapshot();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "put:printer.test:10.1.2.3:fd00::5:300"), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "failed:missing.test"), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "put:h7.many.test:10.9.9.9:-:300"), 1);
  EXPECT_EQ(answers.size(), 22u);
  std::lock_guard lock(counting->mutex);
  EXPECT_EQ(counting->perName["printer.test"], 1);
  EXPECT_LE(counting->maxRunning, 6);
}

TEST(UplinkFactsNetns, DefaultRouteOfTheMainTableSkippingTunnels) {
  tunnel::testing::NetnsScope ns;
  if (!ns.ready()) GTEST_SKIP() << ns.skipReason();
  LinuxNetworkFacts facts;
  EXPECT_EQ(facts.dnsInterfaceIndex(), 0u);
  EXPECT_FALSE(facts.hasGlobalIPv6Address());
  EXPECT_FALSE(facts.systemPathSupportsIPv6());

  for (const char* command : {"ip link add up0 type veth peer name up0p", "ip link set up0p up", "ip link set up0 up",
                              "ip addr add 10.0.0.2/24 dev up0", "ip route add default via 10.0.0.1 dev up0 metric 100",
                              "ip link add vindle0 type veth peer name vindle0p", "ip link set vindle0p up",
                              "ip link set vindle0 up",
                              "ip addr add 10.1.0.2/24 dev vindle0", "ip route add default dev vindle0 metric 1",
                              "ip addr add 2001:db8::2/64 dev up0 nodad",
                              "ip -6 route add default via 2001:db8::1 dev up0"}) {
    int status = 0;
    tunnel::testing::runCommand(command, &status);
    ASSERT_EQ(status, 0) << command;
  }
  EXPECT_EQ(facts.dnsInterfaceIndex(), if_nametoindex("up0"));
  EXPECT_TRUE(facts.hasGlobalIPv6Address());
  EXPECT_TRUE(facts.systemPathSupportsIPv6());
}

}  // namespace
}  // namespace vindle::enginehost
