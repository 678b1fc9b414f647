#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "netns_scope.h"
#include "network_path.h"
#include "network_platform.h"
#include "packet_bridge.h"
#include "path_monitor.h"
#include "recording_log.h"
#include "tun_device.h"
#include "tun_queue_reader.h"
#include "support/files.h"
#include "support/unique_fd.h"

namespace vindle::tunnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::NetnsScope;
using testing::RecordingLog;

const std::string kOriginalResolvConf = "nameserver 192.0.2.53\nsearch example.test\n";

class NetworkPlatformInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns_.ready()) GTEST_SKIP() << netns_.skipReason();
    root_ = std::filesystem::temp_directory_path() / ("vindle-platform-" + netns_.name());
    std::filesystem::create_directories(root_);
    resolvConf_ = root_ / "resolv.conf";
    std::ofstream(resolvConf_) << kOriginalResolvConf;
    options_.stateDirectory = root_ / "run";
    options_.resolvConfPath = resolvConf_;
    options_.dnsMode = DnsMode::resolvConf;
    // A host-like main table: a LAN and a default route on a veth interface.
    netns_.exec("ip link add eth-test type veth peer name eth-peer");
    netns_.exec("ip link set eth-peer up");
    netns_.exec("ip link set eth-test up");
    netns_.exec("ip addr add 192.168.7.2/24 dev eth-test");
    netns_.exec("ip route add default via 192.168.7.1");
  }
  void TearDown() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  TunnelNetworkSettings settings() {
    TunRouteOptions routes{.tunExcludedRoutes = std::vector<std::string>{"198.51.100.0/24", "2001:db8:77::/48"}};
    return buildNetworkSettings(true, std::string("203.0.113.9"), routes, log_, {});
  }

  std::string resolvConfText() {
    std::error_code error;
    return readFileNoFollow(resolvConf_, error).value_or("<missing>");
  }

  void expectNothingLeft() {
    EXPECT_THAT(netns_.exec("ip rule"), Not(HasSubstr("5650")));
    EXPECT_THAT(netns_.exec("ip -6 rule"), Not(HasSubstr("5650")));
    EXPECT_EQ(netns_.exec("ip route show table 5650"), "");
    EXPECT_THAT(netns_.exec("ip -6 route show table 5650"),
                ::testing::AnyOf(::testing::Eq(""), HasSubstr("FIB table does not exist")));
    EXPECT_THAT(netns_.exec("ip link"), Not(HasSubstr("vindle")));
    EXPECT_EQ(resolvConfText(), kOriginalResolvConf);
    EXPECT_FALSE(std::filesystem::exists(options_.stateDirectory / std::string(kStateFileName)));
  }

  NetnsScope netns_;
  RecordingLog log_;
  std::filesystem::path root_;
  std::filesystem::path resolvConf_;
  NetworkPlatformOptions options_;
};

TEST_F(NetworkPlatformInteropTest, ApplyInstallsRoutesRulesAndDnsThenTeardownRemovesThem) {
  LinuxNetworkPlatform platform(options_, log_);
  ASSERT_FALSE(platform.apply(settings())) << netns_.exec("ip route");
  ASSERT_GE(platform.tunFd(), 0);
  const std::string tun = platform.tunName();
  EXPECT_THAT(tun, ::testing::StartsWith("vindle"));

  auto link = netns_.exec("ip link show " + tun);
  EXPECT_THAT(link, HasSubstr("mtu 16000"));
  EXPECT_THAT(netns_.exec("ip -4 addr show " + tun), HasSubstr("inet 198.18.0.1/24"));
  if (platform.ipv6Active()) {
    auto v6 = netns_.exec("ip -6 addr show " + tun);
    EXPECT_THAT(v6, HasSubstr("inet6 fd00:1234:ffff::10/64"));
    EXPECT_THAT(v6, HasSubstr("nodad"));
  }

  auto rules = netns_.exec("ip rule");
  EXPECT_THAT(rules, HasSubstr("5650:\tfrom all fwmark 0x5650 lookup main"));
  EXPECT_THAT(rules, HasSubstr("5651:\tfrom all lookup main suppress_prefixlength 0"));
  EXPECT_THAT(rules, HasSubstr("5652:\tnot from all fwmark 0x5650 lookup 5650"));

  auto table = netns_.exec("ip route show table 5650");
  for (const char* expected :
       {"default dev vindle", "1.0.0.0/8 dev vindle", "128.0.0.0/1 dev vindle", "198.18.0.0/15 dev vindle",
        "throw 10.0.0.0/8", "throw 172.16.0.0/12", "throw 192.168.0.0/16", "throw 203.0.113.9",
        "throw 198.51.100.0/24"}) {
    EXPECT_THAT(table, HasSubstr(expected));
  }
  EXPECT_THAT(table, Not(HasSubstr("239.255.255.250")));  // replaced by the profile's list

  // The kernel's view: the world goes into the tunnel, the exclusions and
  // marked packets do not.
  EXPECT_THAT(netns_.exec("ip route get 1.1.1.1"), HasSubstr("dev " + tun));
  EXPECT_THAT(netns_.exec("ip route get 203.0.113.9"), HasSubstr("dev eth-test"));
  EXPECT_THAT(netns_.exec("ip route get 192.168.7.20"), HasSubstr("dev eth-test"));
  EXPECT_THAT(netns_.exec("ip route get 1.1.1.1 mark 0x5650"), HasSubstr("dev eth-test"));

  if (platform.ipv6Active()) {
    auto table6 = netns_.exec("ip -6 route show table 5650");
    EXPECT_THAT(table6, HasSubstr("default dev vindle"));
    EXPECT_THAT(table6, HasSubstr("throw 2001:db8:77::/48"));
    EXPECT_THAT(table6, HasSubstr("::ffff:198.18.0.0/111 dev vindle"));
    EXPECT_THAT(netns_.exec("ip -6 rule"), HasSubstr("5652:\tnot from all fwmark 0x5650 lookup 5650"));
  }

  EXPECT_THAT(resolvConfText(), HasSubstr("nameserver 198.18.0.2\n"));
  EXPECT_THAT(platform.systemResolvers(), ::testing::ElementsAre("192.0.2.53"));

  // Re-applying the same settings (a path change) keeps everything in place.
  ASSERT_FALSE(platform.reapply());
  EXPECT_EQ(netns_.exec("ip route show table 5650"), table);
  EXPECT_THAT(netns_.exec("ip rule"), HasSubstr("5652:\tnot from all fwmark 0x5650 lookup 5650"));

  platform.teardown();
  expectNothingLeft();
}

TEST_F(NetworkPlatformInteropTest, HostWithoutIPv6GetsIPv4OnlyAndAWarning) {
  netns_.exec("sysctl -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
  LinuxNetworkPlatform platform(options_, log_);
  ASSERT_FALSE(platform.apply(settings()));
  EXPECT_FALSE(platform.ipv6Active());
  EXPECT_THAT(log_.matching("Tunnel: WARNING IPv6 is disabled"), ::testing::SizeIs(1));
  EXPECT_THAT(netns_.exec("ip rule"), HasSubstr("5652:\tnot from all fwmark 0x5650 lookup 5650"));
  EXPECT_THAT(netns_.exec("ip -6 rule"), Not(HasSubstr("5650")));
  EXPECT_THAT(netns_.exec("ip route get 1.1.1.1"), HasSubstr("dev " + platform.tunName()));
  platform.teardown();
  expectNothingLeft();
}

TEST_F(NetworkPlatformInteropTest, CleanupAfterKilledHelperRestoresEverything) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits this thread's namespace; it applies and then dies
    // without any teardown, as under kill -9.
    RecordingLog childLog;
    auto* platform = new LinuxNetworkPlatform(options_, childLog);
    if (platform->apply(settings())) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

  // The leftovers: rules, throw routes, the swapped resolv.conf and the state file.
  EXPECT_THAT(netns_.exec("ip rule"), HasSubstr("lookup 5650"));
  EXPECT_THAT(netns_.exec("ip route show table 5650"), HasSubstr("throw 10.0.0.0/8"));
  EXPECT_THAT(resolvConfText(), HasSubstr("198.18.0.2"));
  ASSERT_TRUE(std::filesystem::exists(options_.stateDirectory / std::string(kStateFileName)));

  // The cleanup tool, run inside the namespace as an administrator would.
  int toolStatus = 0;
  auto output = testing::runCommand("ip netns exec " + netns_.name() + " " VINDLE_TUNNEL_BINARY
                                    " --cleanup --state-dir " + options_.stateDirectory.string() + " --shared-dir " +
                                    (root_ / "shared").string() +
                                    " --resolv-conf " + resolvConf_.string(),
                                    &toolStatus);
  EXPECT_EQ(toolStatus, 0) << output;
  EXPECT_THAT(output, HasSubstr("Tunnel: cleaning up after an earlier helper"));
  expectNothingLeft();
}

TEST_F(NetworkPlatformInteropTest, NewHelperCleansLeftoversBeforeApplying) {
  {
    LinuxNetworkPlatform first(options_, log_);
    ASSERT_FALSE(first.apply(settings()));
    // Simulate a crash: forget the platform without teardown by leaking its state.
    std::filesystem::copy_file(options_.stateDirectory / std::string(kStateFileName), root_ / "saved-state");
    std::filesystem::copy_file(options_.stateDirectory / "resolv.conf.backup", root_ / "saved-backup");
    // The takeover's own record, which root restores resolv.conf from.
    std::filesystem::copy_file(options_.stateDirectory / "resolv.conf.record.json", root_ / "saved-record");
    std::string swapped = resolvConfText();
    first.teardown();
    netns_.exec("ip rule add priority 5652 lookup 5650");
    netns_.exec("ip route add throw 10.9.0.0/16 table 5650");
    std::filesystem::copy_file(root_ / "saved-state", options_.stateDirectory / std::string(kStateFileName));
    std::filesystem::copy_file(root_ / "saved-backup", options_.stateDirectory / "resolv.conf.backup");
    std::filesystem::copy_file(root_ / "saved-record", options_.stateDirectory / "resolv.conf.record.json");
    ::chmod((options_.stateDirectory / "resolv.conf.record.json").c_str(), 0600);
    writeFileAtomically(resolvConf_, swapped);
  }
  LinuxNetworkPlatform second(options_, log_);
  ASSERT_FALSE(second.apply(settings()));
  EXPECT_THAT(netns_.exec("ip route show table 5650"), Not(HasSubstr("10.9.0.0/16")));
  EXPECT_EQ(second.systemResolvers(), std::vector<std::string>{"192.0.2.53"});
  EXPECT_FALSE(log_.matching("Tunnel: cleaning up after an earlier helper").empty());
  second.teardown();
  expectNothingLeft();
}

TEST_F(NetworkPlatformInteropTest, SecondHelperIsRefusedWhileFirstHoldsState) {
  LinuxNetworkPlatform first(options_, log_);
  ASSERT_FALSE(first.apply(settings()));
  EXPECT_EQ(cleanupLeftovers(options_, log_), std::errc::device_or_resource_busy);
  EXPECT_THAT(netns_.exec("ip rule"), HasSubstr("lookup 5650"));
  first.teardown();
  expectNothingLeft();
}

// A UDP datagram with checksum 0 (allowed over IPv4) inside an IPv4 header.
std::vector<std::uint8_t> udpPacket(const char* from, const char* to, std::uint16_t sourcePort,
                                    std::uint16_t destinationPort, std::string_view payload) {
  std::vector<std::uint8_t> packet(28 + payload.size(), 0);
  packet[0] = 0x45;
  std::uint16_t total = htons(static_cast<std::uint16_t>(packet.size()));
  std::memcpy(&packet[2], &total, 2);
  packet[8] = 64;
  packet[9] = IPPROTO_UDP;
  inet_pton(AF_INET, from, &packet[12]);
  inet_pton(AF_INET, to, &packet[16]);
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += (packet[i] << 8) | packet[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  std::uint16_t checksum = htons(static_cast<std::uint16_t>(~sum));
  std::memcpy(&packet[10], &checksum, 2);
  std::uint16_t ports[2] = {htons(sourcePort), htons(destinationPort)};
  std::memcpy(&packet[20], ports, 4);
  std::uint16_t udpLength = htons(static_cast<std::uint16_t>(8 + payload.size()));
  std::memcpy(&packet[24], &udpLength, 2);
  std::memcpy(&packet[28], payload.data(), payload.size());
  return packet;
}

TEST_F(NetworkPlatformInteropTest, PacketsFlowBetweenTunAndEngineEnd) {
  LinuxNetworkPlatform platform(options_, log_);
  ASSERT_FALSE(platform.apply(settings()));
  auto engine = handOverTunDescriptor(platform.tunFd(), log_);
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->name.empty());
  int engineFd = engine->fd.get();

  // Host to tunnel: a datagram to a public address is captured by the TUN.
  UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(udp);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "198.18.0.1", &local.sin_addr);
  ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t localLength = sizeof local;
  ::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&local), &localLength);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(53);
  inet_pton(AF_INET, "1.1.1.1", &remote.sin_addr);
  ASSERT_EQ(::sendto(udp.get(), "ping", 4, 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 4);

  // Every packet on the descriptor follows a 10-byte virtio-net header.
  constexpr std::size_t kHeader = 10;
  std::vector<std::uint8_t> frame(2048);
  bool seen = false;
  for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
    pollfd p{engineFd, POLLIN, 0};
    if (::poll(&p, 1, 200) != 1) continue;
    ssize_t n = ::read(engineFd, frame.data(), frame.size()) - static_cast<ssize_t>(kHeader);
    const std::uint8_t* datagram = frame.data() + kHeader;
    // Skip what the kernel sends on its own (IPv6 router solicitations and the like).
    if (n == 28 + 4 && datagram[0] == 0x45 && datagram[9] == IPPROTO_UDP) {
      char destination[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &datagram[16], destination, sizeof destination);
      EXPECT_STREQ(destination, "1.1.1.1");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&datagram[28]), 4), "ping");
      seen = true;
    }
  }
  ASSERT_TRUE(seen);

  // Tunnel to host: the engine's answer is written into the TUN and delivered.
  auto answer = udpPacket("1.1.1.1", "198.18.0.1", 53, ntohs(local.sin_port), "pong");
  answer.insert(answer.begin(), 10, 0);  // an empty virtio-net header  // a whole packet: nothing for the kernel to complete
  ASSERT_EQ(::write(engineFd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  pollfd p{udp.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char reply[16] = {};
  EXPECT_EQ(::recv(udp.get(), reply, sizeof reply, 0), 4);
  EXPECT_STREQ(reply, "pong");

  platform.teardown();
  expectNothingLeft();
}

// A device of several queues: each flow the kernel hands out stays on one
// queue, the flows spread over the queues, and a packet written on any queue
// reaches the host.
TEST(TunQueues, FlowsKeepTheirQueueAndEveryQueueDelivers) {
  NetnsScope netns;
  if (!netns.ready()) GTEST_SKIP() << netns.skipReason();
  TunDevice device;
  ASSERT_NO_FATAL_FAILURE(testing::openTwoQueueDevice(netns, "vqtest%d", "10.77.0.1", device));
  const int queues[2] = {device.fd.get(), device.moreQueues[0].get()};

  constexpr int kFlows = 32;
  constexpr int kPerFlow = 3;
  std::vector<UniqueFd> sockets;
  std::map<std::uint16_t, std::set<int>> queuesOfFlow;  // source port -> queues it came on
  for (int f = 0; f < kFlows; ++f) {
    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(udp);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9000);
    inet_pton(AF_INET, "10.77.0.9", &remote.sin_addr);
    for (int k = 0; k < kPerFlow; ++k)
      ASSERT_EQ(::sendto(udp.get(), "ping", 4, 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 4);
    sockets.push_back(std::move(udp));
  }
  int datagrams = testing::readQueuedDatagrams(queues, kFlows * kPerFlow, 4, [&](int q, const std::uint8_t* packet) {
    std::uint16_t port = 0;
    std::memcpy(&port, packet + 20, 2);
    queuesOfFlow[ntohs(port)].insert(q);
  });
  ASSERT_EQ(datagrams, kFlows * kPerFlow);
  ASSERT_EQ(queuesOfFlow.size(), static_cast<std::size_t>(kFlows));
  int onFirst = 0;
  for (const auto& [port, seen] : queuesOfFlow) {
    EXPECT_EQ(seen.size(), 1u) << "flow from port " << port << " came on both queues";
    onFirst += seen.count(0) != 0 ? 1 : 0;
  }
  EXPECT_GT(onFirst, 0) << "no flow on the first queue";
  EXPECT_LT(onFirst, kFlows) << "no flow on the second queue";

  // An answer written on either queue reaches its socket.
  for (int q = 0; q < 2; ++q) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(sockets[q].get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    auto answer = udpPacket("10.77.0.9", "10.77.0.1", 9000, ntohs(local.sin_port), "pong");
    answer.insert(answer.begin(), 10, 0);  // an empty virtio-net header
    ASSERT_EQ(::write(queues[q], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    pollfd p{sockets[q].get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "queue " << q;
    char reply[16] = {};
    EXPECT_EQ(::recv(sockets[q].get(), reply, sizeof reply, 0), 4);
    EXPECT_STREQ(reply, "pong");
  }
}

// Each queue holds a burst far beyond the kernel's default length (500) while
// its reader is away: a burst of one flow, all on one queue, is read whole.
TEST(TunQueues, AQueueHoldsABurstUntilRead) {
  NetnsScope netns;
  if (!netns.ready()) GTEST_SKIP() << netns.skipReason();
  TunDevice device;
  ASSERT_NO_FATAL_FAILURE(testing::openTwoQueueDevice(netns, "vqburst%d", "10.77.2.1", device));
  EXPECT_EQ(device.txQueueLength, kTunTxQueueLength);
  const int queues[2] = {device.fd.get(), device.moreQueues[0].get()};

  constexpr int kBurst = 4000;
  UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(udp);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(9000);
  inet_pton(AF_INET, "10.77.2.9", &remote.sin_addr);
  for (int k = 0; k < kBurst; ++k)
    ASSERT_EQ(::sendto(udp.get(), "ping", 4, 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 4);
  int datagrams = testing::readQueuedDatagrams(queues, kBurst, 4, [](int, const std::uint8_t*) {});
  EXPECT_EQ(datagrams, kBurst);
}

// Queue counts outside 1..kMaxTunQueues make no device and open nothing.
TEST(TunQueues, CountsOutOfRangeAreRefused) {
  for (int queues : {0, -1, kMaxTunQueues + 1}) {
    std::error_code error;
    TunDevice device = openTunDevice("vqtest%d", error, {}, queues);
    EXPECT_EQ(error, std::errc::invalid_argument) << queues;
    EXPECT_FALSE(device.fd) << queues;
  }
}

TEST_F(NetworkPlatformInteropTest, NetworkPathFollowsUplinkAndIgnoresTunnel) {
  LinuxNetworkPlatform platform(options_, log_);
  ASSERT_FALSE(platform.apply(settings()));
  std::error_code error;
  auto socket = NetlinkSocket::open(0, error);
  ASSERT_FALSE(error);
  NetworkChangeFilter filter{.ignoredIfindex = platform.tunIndex(), .ignoredTable = options_.routing.table};
  auto path = readNetworkPath(socket, filter);
  EXPECT_EQ(path.status, PathStatus::satisfied);
  EXPECT_EQ(kindSetText(path.kindSet()), "[wiredEthernet]");
  EXPECT_THAT(interfaceNames(path), HasSubstr("eth-test"));
  EXPECT_THAT(interfaceNames(path), Not(HasSubstr("vindle")));

  netns_.exec("ip link set eth-test down");
  path = readNetworkPath(socket, filter);
  EXPECT_EQ(path.status, PathStatus::unsatisfied);
  EXPECT_THAT(interfaceNames(path), Not(HasSubstr("eth-test")));
  platform.teardown();
}

TEST_F(NetworkPlatformInteropTest, PathMonitorReportsHostChangesAndReappliesSerially) {
  LinuxNetworkPlatform platform(options_, log_);
  ASSERT_FALSE(platform.apply(settings()));
  std::mutex mutex;
  std::condition_variable changed;
  int runs = 0;
  std::error_code lastReapply;
  PathMonitor monitor(std::chrono::milliseconds(100), [&] {
    auto error = platform.reapply();
    std::lock_guard lock(mutex);
    lastReapply = error;
    ++runs;
    changed.notify_all();
  });
  monitor.setFilter({.ignoredIfindex = platform.tunIndex(), .ignoredTable = options_.routing.table});
  ASSERT_FALSE(monitor.start());
  netns_.exec("ip addr add 192.168.8.2/24 dev eth-test");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return runs > 0; }));
    EXPECT_FALSE(lastReapply);
  }
  monitor.stop();
  EXPECT_THAT(netns_.exec("ip route show table 5650"), HasSubstr("default dev vindle"));
  platform.teardown();
  expectNothingLeft();
}

}  // namespace
}  // namespace vindle::tunnel
