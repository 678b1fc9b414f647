// The host's engines on the queues of a real TUN device, in a network
// namespace of the test's own: each queue has an engine of its own, the
// kernel spreads the flows over them, every flow completes, and an address
// one engine answered a name's query with leads the other engine's flows to
// that name. Needs root (skips without).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dns/dns_wireformat.h"
#include "enginehost/host_network.h"
#include "enginehost/native_core_bridge.h"
#include "enginehost/traffic_monitor.h"
#include "netns_scope.h"
#include "packet_bridge.h"
#include "support/unique_fd.h"
#include "tun_device.h"
#include "tun_queue_reader.h"

namespace vindle::tunnel {
namespace {

using enginehost::NativeEngine;
using enginehost::NativeEngineLibrary;
using testing::NetnsScope;

// The real engine, with each engine made kept in view so that the test can
// read every engine's own statistics line while the bridge runs them.
class WatchedEngines final : public NativeEngineLibrary {
 public:
  std::unique_ptr<NativeEngine> create() override {
    auto engine = real_.create();
    std::lock_guard lock(mutex_);
    if (engine) made_.push_back(engine.get());
    return engine;
  }
  // Each running engine's statistics, in the order they were made.
  std::vector<std::string> statsOfEach() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (NativeEngine* engine : made_) lines.push_back(engine->stats());
    return lines;
  }
  void setGeoIPDirectory(const std::string& directory) override { real_.setGeoIPDirectory(directory); }
  void setMapLocalDirectory(const std::string& directory) override { real_.setMapLocalDirectory(directory); }
  void installCrashHandlers() override {}
  void adoptWireGuardSocket(int fd) override { real_.adoptWireGuardSocket(fd); }
  void dnsCachePut(const std::string& name, const std::optional<std::string>& ipv4,
                   const std::optional<std::string>& ipv6, std::uint32_t ttlSeconds) override {
    real_.dnsCachePut(name, ipv4, ipv6, ttlSeconds);
  }
  void dnsCachePutFailed(const std::string& name) override { real_.dnsCachePutFailed(name); }
  void echCachePut(const std::string& host, const std::optional<std::string>& echBase64,
                   std::uint32_t ttlSeconds) override {
    real_.echCachePut(host, echBase64, ttlSeconds);
  }
  void scriptPostResult(std::uint64_t requestId, int action, int status, const std::string& url,
                        const std::string& method, const std::string& headersJSON,
                        const std::vector<std::uint8_t>& body) override {
    real_.scriptPostResult(requestId, action, status, url, method, headersJSON, body);
  }
  ProbeResult probeTCP(const std::string& configJSON, std::int32_t timeoutMillis) override {
    return real_.probeTCP(configJSON, timeoutMillis);
  }

 private:
  NativeEngineLibrary& real_ = enginehost::vindleCoreEngineLibrary();
  std::mutex mutex_;
  std::vector<NativeEngine*> made_;
};

// Every name of the test is on this machine's loopback.
class LoopbackNames final : public enginehost::HostResolver {
 public:
  enginehost::ResolvedAddresses resolve(const std::string&) override { return {std::string("127.0.0.1"), {}}; }
};

class NoUplink final : public enginehost::NetworkFacts {
 public:
  std::uint32_t dnsInterfaceIndex() override { return 0; }
  bool hasGlobalIPv6Address() override { return false; }
  bool systemPathSupportsIPv6() override { return false; }
  int testIPv6Server() override { return 0; }
};

sockaddr_in endpoint(const std::string& address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &out.sin_addr);
  return out;
}

// Sends `payload` from a new socket and waits for one datagram back; empty
// when none came.
std::string exchange(const sockaddr_in& to, const std::string& payload) {
  UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!udp) return {};
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::sendto(udp.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(payload.size()))
      return {};
    pollfd p{udp.get(), POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) continue;
    char reply[2048];
    ssize_t n = ::recv(udp.get(), reply, sizeof reply, 0);
    if (n > 0) return std::string(reply, static_cast<std::size_t>(n));
  }
  return {};
}

std::uint64_t udpSessions(const std::string& stats) {
  auto at = stats.find("udp=");
  return at == std::string::npos ? 0 : std::stoull(stats.substr(at + 4));
}

// Datagrams from `flows` new sockets to 10.78.1.9 (through the device),
// counted by the queue they were read on.
std::array<int, 2> queueOfFlows(const int (&queues)[2], int flows) {
  std::array<int, 2> counted{};
  std::vector<UniqueFd> sockets;
  const sockaddr_in to = endpoint("10.78.1.9", 9000);
  for (int f = 0; f < flows; ++f) {
    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (udp && ::sendto(udp.get(), "ping", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 4)
      sockets.push_back(std::move(udp));
  }
  testing::readQueuedDatagrams(queues, flows, 4, [&](int q, const std::uint8_t*) { ++counted[q]; });
  return counted;
}

// A queue without an engine is taken out of the kernel's steering, so that no
// flow waits on a queue nobody reads, and is put back for a document that runs
// an engine on it again.
TEST(EngineQueues, AQueueTakenOutOfSteeringGetsNoFlowsUntilPutBack) {
  NetnsScope netns;
  if (!netns.ready()) GTEST_SKIP() << netns.skipReason();
  TunDevice device;
  ASSERT_NO_FATAL_FAILURE(testing::openTwoQueueDevice(netns, "vqdet%d", "10.78.1.1", device));
  const int queues[2] = {device.fd.get(), device.moreQueues.at(0).get()};

  ASSERT_TRUE(enginehost::setTunQueueAttached(queues[1], false)) << std::strerror(errno);
  EXPECT_FALSE(enginehost::setTunQueueAttached(queues[1], false)) << "already out";
  EXPECT_EQ(queueOfFlows(queues, 24), (std::array<int, 2>{24, 0}));

  ASSERT_TRUE(enginehost::setTunQueueAttached(queues[1], true)) << std::strerror(errno);
  std::array<int, 2> spread = queueOfFlows(queues, 32);
  EXPECT_EQ(spread[0] + spread[1], 32);
  EXPECT_GT(spread[1], 0) << "no flow on the queue put back";
}

TEST(EngineQueues, EachQueueHasAnEngineAndANameAnsweredOnOneServesTheOther) {
  NetnsScope netns;
  if (!netns.ready()) GTEST_SKIP() << netns.skipReason();
  TunDevice device;
  ASSERT_NO_FATAL_FAILURE(testing::openTwoQueueDevice(netns, "vqeng%d", "10.78.0.1", device));
  netns.exec("ip route add 198.18.0.0/15 dev " + device.name);

  // The echo server the names lead to, on this namespace's loopback.
  UniqueFd echo(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in bound = endpoint("127.0.0.1", 0);
  ASSERT_EQ(::bind(echo.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(echo.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const std::uint16_t echoPort = ntohs(bound.sin_port);
  std::atomic<bool> serving{true};
  std::thread echoer([&] {
    char buffer[2048];
    while (serving.load()) {
      pollfd p{echo.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t n = ::recvfrom(echo.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n > 0) ::sendto(echo.get(), buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                          fromLength);
    }
  });

  WatchedEngines library;
  enginehost::TrafficMonitor traffic;
  enginehost::BridgeServices services;
  services.network = std::make_shared<NoUplink>();
  services.systemResolver = std::make_shared<LoopbackNames>();
  services.trafficMonitor = &traffic;
  auto bridge = std::make_unique<enginehost::NativeCoreBridge>(library, services);
  std::vector<EngineTunDescriptor> handed;
  std::vector<std::int32_t> fds;
  for (int queue : {device.fd.get(), device.moreQueues.at(0).get()}) {
    auto descriptor = handOverTunDescriptor(queue, nullTunnelLog());
    ASSERT_TRUE(descriptor);
    fds.push_back(descriptor->fd.get());
    handed.push_back(std::move(*descriptor));
  }
  {
    std::lock_guard lock(bridge->lock());
    bridge->start(R"({"route":{"rules":[{"type":"final","action":"direct"}]},"tun":{"mtu":1500,"stack":"lwip"}})",
                  fds);
  }
  ASSERT_EQ(bridge->engineCount(), 2u);

  // Each name is asked and then reached from sockets of their own, so that
  // the kernel's flow hash puts the query and the flow on either queue.
  constexpr int kNames = 24;
  int reached = 0;
  for (int i = 0; i < kNames; ++i) {
    std::string name = "n" + std::to_string(i) + ".queues.test";
    auto query = dns::wire::makeQuery(name, 1, static_cast<std::uint16_t>(0x4000 + i));
    ASSERT_TRUE(query);
    std::string answer = exchange(endpoint("198.18.0.2", 53), std::string(query->begin(), query->end()));
    auto addresses = dns::wire::aRecords(dns::Bytes(answer.begin(), answer.end()));
    ASSERT_EQ(addresses.size(), 1u) << name;
    ASSERT_EQ(addresses[0].rfind("198.18.", 0), 0u) << name << " answered " << addresses[0];
    std::string payload = "to " + name;
    EXPECT_EQ(exchange(endpoint(addresses[0], echoPort), payload), payload) << name;
    reached += 1;
  }
  EXPECT_EQ(reached, kNames);

  // Both engines carried flows (each counts its sessions on its slow tick,
  // every few seconds), and the host counts them together.
  std::vector<std::string> each;
  for (int wait = 0; wait < 100; ++wait) {
    each = library.statsOfEach();
    ASSERT_EQ(each.size(), 2u);
    if (udpSessions(each[0]) > 0 && udpSessions(each[1]) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GT(udpSessions(each[0]), 0u) << each[0];
  EXPECT_GT(udpSessions(each[1]), 0u) << each[1];
  EXPECT_GE(udpSessions(bridge->statsText()), std::max(udpSessions(each[0]), udpSessions(each[1]))) << bridge->statsText();

  {
    std::lock_guard lock(bridge->lock());
    bridge->stop();
  }
  EXPECT_EQ(bridge->engineCount(), 0u);
  bridge.reset();
  serving.store(false);
  echoer.join();
}

// As many engines as the host runs at most, each on a queue of one device:
// each takes a copy of the network stack of its own (the engine links one
// per engine the host may run), and the tunnel answers through them.
TEST(EngineQueues, TheMostEnginesTheHostRunsEachServeAQueueOfOneDevice) {
  NetnsScope netns;
  if (!netns.ready()) GTEST_SKIP() << netns.skipReason();
  constexpr int kQueues = static_cast<int>(enginehost::NativeCoreBridge::kMaxEngines);
  std::error_code error;
  TunDevice device = openTunDevice("vqmax%d", error, {}, kQueues);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(device.moreQueues.size(), static_cast<std::size_t>(kQueues - 1));
  netns.exec("ip addr add 10.79.0.1/24 dev " + device.name);
  netns.exec("ip link set " + device.name + " up");
  netns.exec("ip route add 198.18.0.0/15 dev " + device.name);

  WatchedEngines library;
  enginehost::TrafficMonitor traffic;
  enginehost::BridgeServices services;
  services.network = std::make_shared<NoUplink>();
  services.systemResolver = std::make_shared<LoopbackNames>();
  services.trafficMonitor = &traffic;
  auto bridge = std::make_unique<enginehost::NativeCoreBridge>(library, services);
  std::vector<int> queues{device.fd.get()};
  for (const auto& more : device.moreQueues) queues.push_back(more.get());
  std::vector<EngineTunDescriptor> handed;
  std::vector<std::int32_t> fds;
  for (int queue : queues) {
    auto descriptor = handOverTunDescriptor(queue, nullTunnelLog());
    ASSERT_TRUE(descriptor);
    fds.push_back(descriptor->fd.get());
    handed.push_back(std::move(*descriptor));
  }
  {
    std::lock_guard lock(bridge->lock());
    ASSERT_NO_THROW(bridge->start(
        R"({"route":{"rules":[{"type":"final","action":"direct"}]},"tun":{"mtu":1500,"stack":"lwip"}})", fds));
  }
  ASSERT_EQ(bridge->engineCount(), static_cast<std::size_t>(kQueues));

  // Names asked from sockets of their own land on the queues the kernel's
  // flow hash picks; every one is answered with a tunnel address.
  for (int i = 0; i < 16; ++i) {
    std::string name = "m" + std::to_string(i) + ".queues.test";
    auto query = dns::wire::makeQuery(name, 1, static_cast<std::uint16_t>(0x5000 + i));
    ASSERT_TRUE(query);
    std::string answer = exchange(endpoint("198.18.0.2", 53), std::string(query->begin(), query->end()));
    auto addresses = dns::wire::aRecords(dns::Bytes(answer.begin(), answer.end()));
    ASSERT_EQ(addresses.size(), 1u) << name;
    EXPECT_EQ(addresses[0].rfind("198.18.", 0), 0u) << name << " answered " << addresses[0];
  }
  {
    std::lock_guard lock(bridge->lock());
    bridge->stop();
  }
  EXPECT_EQ(bridge->engineCount(), 0u);
}

}  // namespace
}  // namespace vindle::tunnel
