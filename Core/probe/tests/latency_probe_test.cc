#include "probe/latency_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/unique_fd.h"
#include "testing/child_process.h"
#include "testing/loopback.h"

namespace vindle::probe {
namespace {

using M = LatencyProbeMode;
using F = LatencyProbeFailure;
using R = LatencyProbeResult;

// A loopback listener on a free port; `closedPort` is one nobody listens on.
struct Loopback {
  std::uint16_t listenerPort = 0;
  UniqueFd listener = vindle::testing::listenLoopback(listenerPort);
  // Bound and never listening, kept for the test's life so no one else takes
  // the port: connections to it are refused.
  UniqueFd spare = vindle::testing::bindLoopback(SOCK_STREAM);
  int port = listenerPort;
  int closedPort = vindle::testing::boundPort(spare.get());
};

TEST(LatencyProbeTest, TcpOutcomes) {
  Loopback lo;
  const Seconds t{2.0};
  auto answered = LatencyProbe::tcpProbe("127.0.0.1", lo.port, t);
  EXPECT_EQ(answered.failure, std::nullopt);
  ASSERT_TRUE(answered.latencyMs);
  EXPECT_GE(*answered.latencyMs, 0);
  struct Case {
    const char* name;
    std::string host;
    int port;
    R expected;
  } cases[] = {
      {"closed port", "127.0.0.1", lo.closedPort, R::failed(M::tcp, F::refused)},
      {"port 0", "127.0.0.1", 0, R::failed(M::tcp, F::unresolved)},
      {"port 70000", "127.0.0.1", 70000, R::failed(M::tcp, F::unresolved)},
      // Not a valid host name: the resolver refuses it without asking DNS, so the
      // machine's resolver state cannot change the outcome.
      {"unresolvable name", "bad host!", 80, R::failed(M::tcp, F::unresolved)},
      {"empty host", "", 80, R::failed(M::tcp, F::unresolved)},
  };
  for (const auto& c : cases) EXPECT_EQ(LatencyProbe::tcpProbe(c.host, c.port, t), c.expected) << c.name;
  EXPECT_EQ(LatencyProbe::tcpLatency("", lo.port, t), std::nullopt);
}

TEST(LatencyProbeTest, ModesAndEmptyHosts) {
  const Seconds t{1.0};
  EXPECT_EQ(LatencyProbe::probe("", 80, M::proxyGET, t), R::failed(M::proxyGET, F::unresolved));
  EXPECT_EQ(LatencyProbe::probe("127.0.0.1", 80, M::proxyHEAD, t), R::failed(M::proxyHEAD, F::unsupported));
  EXPECT_EQ(LatencyProbe::icmpProbe("bad host!", t), R::failed(M::icmp, F::unresolved));
  EXPECT_EQ(modeFromName("proxyGET"), M::proxyGET);
  EXPECT_EQ(modeFromName("PROXYGET"), std::nullopt);
}

TEST(LatencyProbeTest, ThroughTheServerTakesTheEngineFigure) {
  struct Case {
    const char* name;
    double timeout;
    std::int32_t status;
    std::uint64_t us;
    M mode;
    R expected;
    std::int32_t nativeMs;
    std::int32_t method;
  } cases[] = {
      {"sub-millisecond answer counts 1", 1.0, 0, 500, M::proxyGET, R::success(M::proxyGET, 1), 5000, 0},
      {"truncated to milliseconds", 3.0, 0, 42999, M::proxyHEAD, R::success(M::proxyHEAD, 42), 9000, 1},
      {"zero figure is no answer", 1.0, 0, 0, M::proxyGET, R::failed(M::proxyGET, F::timedOut), 5000, 0},
      {"engine failure", 1.0, 3, 1000, M::proxyGET, R::failed(M::proxyGET, F::timedOut), 5000, 0},
  };
  for (const auto& c : cases) {
    std::int32_t seenMs = -1, seenMethod = -1;
    std::string seenHost;
    auto fake = [&](const char*, const char* host, std::uint16_t, std::int32_t method, std::int32_t ms,
                    std::uint64_t* us) {
      seenHost = host;
      seenMethod = method;
      seenMs = ms;
      *us = c.us;
      return c.status;
    };
    EXPECT_EQ(LatencyProbe::probeServer("{}", "s", 1, c.mode, Seconds(c.timeout), "t.example", 80, fake), c.expected)
        << c.name;
    EXPECT_EQ(seenMs, c.nativeMs) << c.name;
    EXPECT_EQ(seenMethod, c.method) << c.name;
    EXPECT_EQ(seenHost, "t.example") << c.name;
  }
  bool called = false;
  auto never = [&](const char*, const char*, std::uint16_t, std::int32_t, std::int32_t, std::uint64_t*) {
    called = true;
    return 0;
  };
  EXPECT_EQ(LatencyProbe::probeServer("{}", "s", 1, M::proxyGET, Seconds(1), "t", 70000, never),
            R::failed(M::proxyGET, F::timedOut));
  // tcp measures the server itself and never asks the engine.
  Loopback lo;
  EXPECT_TRUE(LatencyProbe::probeServer("not json", "127.0.0.1", lo.port, M::tcp, Seconds(1), "", 0, never).latencyMs);
  EXPECT_FALSE(called);
}

TEST(LatencyProbeTest, BatchKeysByIdWithAtLeastOneInFlight) {
  Loopback lo;
  std::vector<LatencyProbeTarget> targets = {
      {"a", "127.0.0.1", lo.port}, {"b", "", lo.port}, {"c", "127.0.0.1", lo.closedPort}};
  for (int concurrency : {0, -3, 8}) {
    auto results = LatencyProbe::probeAll(targets, M::tcp, Seconds(2), concurrency);
    ASSERT_EQ(results.size(), 3u) << concurrency;
    EXPECT_TRUE(results["a"].latencyMs) << concurrency;
    EXPECT_EQ(results["b"], R::failed(M::tcp, F::unresolved));
    EXPECT_EQ(results["c"], R::failed(M::tcp, F::refused));
  }
  EXPECT_TRUE(LatencyProbe::probeAll({}, M::tcp, Seconds(1), 8).empty());
  EXPECT_EQ(LatencyProbe::probeAll(targets, M::proxyGET, Seconds(1), 2)["a"], R::failed(M::proxyGET, F::unsupported));
}

TEST(IcmpPacketTest, RequestAndReplyMatching) {
  const std::uint8_t payload[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto request = icmpEchoRequest(false, payload);
  ASSERT_EQ(request.size(), 24u);
  EXPECT_EQ(request[0], 8);
  EXPECT_EQ(request[7], 1);
  // The checksum over the whole message, checksum included, folds to zero.
  std::uint32_t sum = 0;
  for (size_t i = 0; i < 24; i += 2) sum += (request[i] << 8) | request[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
  EXPECT_EQ(icmpEchoRequest(true, payload)[0], 128);

  std::vector<std::uint8_t> reply = request;
  reply[0] = 0;
  std::vector<std::uint8_t> withHeader(20, 0);
  withHeader[0] = 0x45;
  withHeader.insert(withHeader.end(), reply.begin(), reply.end());
  std::vector<std::uint8_t> other = reply;
  other[23] ^= 0xFF;
  std::vector<std::uint8_t> shortAfterHeader(withHeader.begin(), withHeader.end() - 1);
  std::vector<std::uint8_t> v6 = icmpEchoRequest(true, payload);
  v6[0] = 129;
  struct Case {
    const char* name;
    bool ipv6;
    const std::vector<std::uint8_t>& bytes;
    bool matches;
  } cases[] = {
      {"bare reply", false, reply, true},
      {"reply after a 20-byte IPv4 header", false, withHeader, true},
      {"another probe's payload", false, other, false},
      {"23 bytes after the header", false, shortAfterHeader, false},
      {"echo request, not reply", false, request, false},
      {"ICMPv6 reply", true, v6, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icmpReplyMatches(c.ipv6, c.bytes.data(), c.bytes.size(), payload), c.matches) << c.name;
  }
}

// Signals with a handler installed without SA_RESTART interrupt the probe's
// waits (EINTR) many times; the probe still waits out its whole deadline and
// reports timedOut, neither failing early nor starting its wait over. The
// silent host lies behind a veth in a network namespace of the
// test's own, a permanent neighbour entry that leads nowhere (root;
// skipped otherwise), run in a child process.
std::atomic<int> g_interruptions{0};
void countInterruption(int) { g_interruptions.fetch_add(1); }

TEST(LatencyProbeTest, InterruptedWaitsKeepTheDeadline) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  auto child = vindle::testing::runInChild([](int) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    if (std::system("ip link set lo up && ip link add vp-silent type veth peer name vp-silent-b && "
                    "ip addr add 10.9.0.1/24 dev vp-silent && ip link set vp-silent up && "
                    "ip link set vp-silent-b up && "
                    "ip neigh add 10.9.0.2 lladdr 02:00:00:00:00:09 dev vp-silent nud permanent") != 0) {
      ::_exit(77);
    }
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
    struct sigaction action {};
    action.sa_handler = countInterruption;
    action.sa_flags = 0;  // no SA_RESTART: poll and recv return EINTR
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    int failures = 0;
    for (M mode : {M::tcp, M::icmp}) {
      g_interruptions = 0;
      const Seconds timeout{1.0};
      std::atomic<bool> done{false};
      R result;
      auto started = std::chrono::steady_clock::now();
      std::chrono::steady_clock::duration took{};
      std::thread prober([&] {
        result = mode == M::tcp ? LatencyProbe::tcpProbe("10.9.0.2", 80, timeout)
                                : LatencyProbe::icmpProbe("10.9.0.2", timeout);
        took = std::chrono::steady_clock::now() - started;
        done = true;
      });
      pthread_t handle = prober.native_handle();
      while (!done) {
        ::pthread_kill(handle, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      prober.join();
      if (mode == M::icmp && result == R::failed(M::icmp, F::unsupported)) continue;
      bool ok = result == R::failed(mode, F::timedOut) && took >= timeout && took < timeout + Seconds(3.0) &&
                g_interruptions > 5;
      std::fprintf(stderr, "%s: %s after %lld ms, %d signals\n", std::string(modeName(mode)).c_str(),
                   result.failure ? std::string(failureName(*result.failure)).c_str() : "answer",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                   g_interruptions.load());
      if (!ok) ++failures;
    }
    ::_exit(failures == 0 ? 0 : 1);
  });
  ASSERT_GE(child.exitCode, 0);
  if (child.exitCode == 77) GTEST_SKIP() << "no network namespace with a dummy interface";
  EXPECT_EQ(child.exitCode, 0) << "see the probe outcomes above";
}

// The device a probe binds to, from the main table: the lowest-metric
// default route that is up; none without one.
TEST(LatencyProbeTest, DefaultRouteDeviceFromTheMainTable) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string table;
    std::string device;
  } cases[] = {
      {"one default", header + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
      {"lowest metric wins",
       header + "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
           "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"only networks", header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"a default that is down", header + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"empty", "", ""},
      {"garbage", header + "not a route line\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultRouteDevice(c.table), c.device) << c.name;
}

}  // namespace
}  // namespace vindle::probe
