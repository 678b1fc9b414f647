#include "storage/system_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace vindle::storage {
namespace {

namespace fs = std::filesystem;

int run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status;
}

// A network namespace of the test's own, deleted at the end also when the test fails.
class Namespace {
 public:
  Namespace() : name_("vindle-sysinfo-" + std::to_string(::getpid())) {
    if (::geteuid() != 0) {
      reason_ = "needs root";
      return;
    }
    if (run("ip netns add " + name_) != 0) {
      reason_ = "ip netns add failed";
      return;
    }
    created_ = true;
  }
  ~Namespace() {
    if (created_) run("ip netns del " + name_);
  }
  bool ready() const { return created_; }
  const std::string& reason() const { return reason_; }
  int exec(const std::string& command) const { return run("ip netns exec " + name_ + " " + command); }
  // Runs the commands in order; the first that failed, or "" when all succeeded.
  std::string execAll(std::initializer_list<const char*> commands) const {
    for (const char* command : commands) {
      if (exec(command) != 0) return command;
    }
    return "";
  }
  // Brings loopback up and adds the veth pair `device`-`peer`, both up,
  // `device` holding `address` when one is given; the first command that
  // failed, or "" when all succeeded.
  std::string addVeth(const std::string& device, const std::string& peer, const std::string& address = {}) const {
    std::vector<std::string> commands = {"ip link set lo up", "ip link add " + device + " type veth peer name " + peer};
    if (!address.empty()) commands.push_back("ip addr add " + address + " dev " + device);
    commands.push_back("ip link set " + device + " up");
    commands.push_back("ip link set " + peer + " up");
    for (const std::string& command : commands) {
      if (exec(command) != 0) return command;
    }
    return "";
  }
  // Runs `f` on a thread that has entered the namespace.
  template <class F>
  bool inside(F&& f) const {
    bool entered = false;
    std::thread([&] {
      int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = ::setns(fd, CLONE_NEWNET) == 0;
      ::close(fd);
      if (entered) f();
    }).join();
    return entered;
  }

 private:
  std::string name_;
  std::string reason_;
  bool created_ = false;
};

TEST(SystemInfoTest, RouteRowsNameTheRealUplinkNotTheTunnel) {
  Namespace ns;
  if (!ns.ready()) GTEST_SKIP() << ns.reason();
  // Our tunnel device with a better default route must not count as the uplink.
  ASSERT_EQ(ns.addVeth("uplink0", "peer0", "10.77.5.20/24"), "");
  ASSERT_EQ(ns.exec("ip route add default via 10.77.5.1 dev uplink0 metric 100"), 0);
  ASSERT_EQ(ns.addVeth("vindle0", "vpeer0"), "");
  ASSERT_EQ(ns.exec("ip route add default dev vindle0 metric 5"), 0);

  std::vector<RouteRow> rows;
  std::optional<SystemInfo::Uplink> up;
  ASSERT_TRUE(ns.inside([&] {
    up = SystemInfo::uplink();
    rows = SystemInfo::routeTable("vindle0");
  }));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->interface, "uplink0");
  EXPECT_EQ(up->ipv4, "10.77.5.20");
  EXPECT_EQ(rows, (std::vector<RouteRow>{{"0.0.0.0/0", "198.18.0.1", "vindle0"},
                                         {"198.18.0.0/15", "on-link", "vindle0"},
                                         {"10.77.5.0/24", "on-link", "uplink0"}}));

  // Without a default route there is no address and two rows.
  ASSERT_EQ(ns.exec("ip route del default via 10.77.5.1 dev uplink0"), 0);
  ASSERT_TRUE(ns.inside([&] { rows = SystemInfo::routeTable("vindle0"); }));
  EXPECT_EQ(rows.size(), 2u);
}

TEST(SystemInfoTest, NetworkKindFromSysfs) {
  char pattern[] = "/tmp/vindle-sysfs-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  auto device = [&](const std::string& name, const std::string& type, const std::string& extra = {},
                    const std::string& uevent = {}) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "type") << type << "\n";
    std::ofstream(root / name / "uevent") << uevent;
    if (!extra.empty()) fs::create_directories(root / name / extra);
  };
  device("wlan0", "1", "wireless");
  device("wlp2s0", "1", "phy80211");
  device("wwan0", "1", "", "DEVTYPE=wwan\n");
  device("eth0", "1");
  device("lo", "772");
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{{"wlan0", "Wi-Fi"},
                                         {"wlp2s0", "Wi-Fi"},
                                         {"wwan0", "Cellular"},
                                         {"eth0", "Ethernet"},
                                         {"lo", "Other"},
                                         {"missing", "Other"},
                                         {"../etc", "Other"}}) {
    EXPECT_EQ(SystemInfo::networkTypeName(c.name, root), c.expected) << c.name;
  }
  fs::remove_all(root);
}

// The routes of a policy table as the kernel lists them: included networks
// through the tunnel device, excluded ones as throw routes, nothing of the
// main table.
TEST(SystemInfoTest, PolicyTableListsOnlyThatTable) {
  Namespace ns;
  if (!ns.ready()) GTEST_SKIP() << ns.reason();
  ASSERT_EQ(ns.addVeth("vindle0", "vpeer0", "198.18.0.1/30"), "");
  ASSERT_EQ(ns.execAll({"ip route add 0.0.0.0/1 dev vindle0 table 5650",
                        "ip route add 128.0.0.0/1 via 198.18.0.2 dev vindle0 table 5650",
                        "ip route add throw 192.168.0.0/16 table 5650"}),
            "");

  std::vector<RouteRow> rows, empty;
  ASSERT_TRUE(ns.inside([&] {
    rows = SystemInfo::policyTable(5650);
    empty = SystemInfo::policyTable(5651);
  }));
  auto has = [&](const RouteRow& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); };
  EXPECT_TRUE(has({"0.0.0.0/1", "on-link", "vindle0"}));
  EXPECT_TRUE(has({"128.0.0.0/1", "198.18.0.2", "vindle0"}));
  EXPECT_TRUE(has({"192.168.0.0/16", "throw", ""}));
  EXPECT_EQ(rows.size(), 3u);  // the main table's link route is not among them
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace vindle::storage
