// The KCPTUN transport against the kcptun server from Debian on loopback,
// relaying to an in-test echo server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "stream/socket_layers.h"
#include "testing/child_process.h"
#include "testing/digest.h"
#include "testing/lossy_relay.h"
#include "testing/net_helpers.h"
#include "testing/memory_layer.h"
#include "transport/kcptun.h"

namespace {

using namespace vc::testing;

constexpr int kFirstReplyLimitS = static_cast<int>(vc::kcptun::kFirstReplyMs / 1000);

class KcptunPeer {
 public:
  // `matching`: started with --nocomp --smuxver 2; otherwise with kcptun's
  // own defaults (compression on, smux v1).
  KcptunPeer(const std::string& mode, const std::string& key, bool matching = true)
      : echo_(echo_until_end, ScriptedServer::Options{0}) {
    uint16_t port = 0;
    int probe = bind_loopback(SOCK_DGRAM, &port);
    ::close(probe);
    port_ = port;
    std::vector<std::string> args{"kcptun-server", "-l", "127.0.0.1:" + std::to_string(port_), "-t",
                                  "127.0.0.1:" + std::to_string(echo_.port()), "--key", key, "--crypt", "aes", "--mode",
                                  mode, "--mtu", "1350", "--sndwnd", "1024", "--rcvwnd", "1024", "--datashard", "10",
                                  "--parityshard", "3", "--quiet"};
    if (matching) args.insert(args.end(), {"--nocomp", "--smuxver", "2"});
    started_ = server_.start(args,
                             ChildProcess::Options{.output = log_path(), .truncate_output = true, .stdin_from_null = true});
    ::usleep(300000);  // the server binds its UDP port
  }
  bool started() const { return started_; }
  static std::string log_path() {
    return ::testing::TempDir() + "kcptun-server-" + std::to_string(::getpid()) + ".log";
  }
  uint16_t port() const { return port_; }

 private:
  ScriptedServer echo_;
  ChildProcess server_;
  uint16_t port_ = 0;
  bool started_ = false;
};

// Sends `data` and reads until as many bytes came back or the deadline.
std::string exchange(vc_stream_t* s, int fd, const std::string& data, std::chrono::seconds limit) {
  std::string back;
  size_t sent = 0;
  uint8_t buf[65536];
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (back.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
    s->poll(s);
    while (sent < data.size() &&
           static_cast<uint32_t>(s->flush(s)) <= static_cast<uint32_t>(VC_FLUSH_HIGH_MARK)) {
      ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(data.data()) + sent, std::min<size_t>(65536, data.size() - sent));
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ssize_t r;
    while ((r = s->read(s, buf, sizeof buf)) > 0) back.append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
    if (r < 0) break;
  }
  return back;
}

// A client layer over a UDP socket (in *fd) to loopback `port`, with the
// options a KcptunPeer's server runs with; null when the layer is refused.
vc_stream_t* client_to(uint16_t port, const char* key, const char* mode, int* fd) {
  *fd = udp_to_loopback(port);
  vc_kcptun_settings_t settings{key, "aes", mode, 1350, 1024, 1024, 10, 3};
  return vc_kcptun_new(vc_udp_sock_stream_new(*fd), &settings);
}

// `size` bytes from a generator seeded with `seed` through the layer: all of
// them come back, unchanged.
void expect_echoed_intact(vc_stream_t* s, int fd, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::string back = exchange(s, fd, data, std::chrono::seconds(120));
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(sha256(back) == sha256(data));
}

class KcptunInterop : public ::testing::TestWithParam<const char*> {};

TEST_P(KcptunInterop, TenMebibytesEchoedIntact) {
  KcptunPeer peer(GetParam(), "k");
  ASSERT_TRUE(peer.started());
  int fd = -1;
  vc_stream_t* s = client_to(peer.port(), "k", GetParam(), &fd);
  ASSERT_NE(s, nullptr);
  expect_echoed_intact(s, fd, 10u << 20, 7);
  s->close(s);
}

INSTANTIATE_TEST_SUITE_P(Modes, KcptunInterop, ::testing::Values("fast2", "normal", "fast", "fast3"));

// Lost datagrams both ways are mended by retransmission.
TEST(KcptunInteropLoss, TwoMebibytesThroughALossyRelay) {
  KcptunPeer peer("fast2", "k");
  ASSERT_TRUE(peer.started());
  LossyRelay relay(peer.port(), 20);  // 5 % each way
  int fd = -1;
  vc_stream_t* s = client_to(relay.port(), "k", "fast2", &fd);
  ASSERT_NE(s, nullptr);
  expect_echoed_intact(s, fd, 2u << 20, 11);
  EXPECT_GT(relay.dropped(), 0u);
  s->close(s);
}

// The server drops packets sealed with another key: nothing comes back.
TEST(KcptunInteropKey, WrongKeyGetsNoAnswer) {
  KcptunPeer peer("fast2", "k");
  ASSERT_TRUE(peer.started());
  int fd = -1;
  vc_stream_t* s = client_to(peer.port(), "not-k", "fast2", &fd);
  ASSERT_NE(s, nullptr);
  std::string back = exchange(s, fd, "ping", std::chrono::seconds(2));
  EXPECT_EQ(back, "");
  s->close(s);
}

// A server left with kcptun's defaults (compression, smux v1) drops this
// client's session without a word: the tunnel ends on its own, naming the
// server options to set, instead of hanging.
TEST(KcptunInteropDefaults, AServerWithItsDefaultsIsNamedNotWaitedOn) {
  KcptunPeer peer("fast2", "k", false);
  ASSERT_TRUE(peer.started());
  vc::testing::CapturedLog log;
  int fd = -1;
  vc_stream_t* s = client_to(peer.port(), "k", "fast2", &fd);
  ASSERT_NE(s, nullptr);
  // Long past the first-reply limit; the exchange stops when the layer fails.
  std::string back = exchange(s, fd, "ping", std::chrono::seconds(kFirstReplyLimitS + 60));
  EXPECT_EQ(back, "");
  EXPECT_TRUE(log.contains("start kcptun-server with --nocomp --smuxver 2"));
  s->close(s);
}

}  // namespace
