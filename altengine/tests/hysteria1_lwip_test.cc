// The Hysteria 1 backend behind the lwIP binding, end to end, against an
// in-test QUIC server (ALPN "hysteria") that reads this system's handshake
// text (secret LF host:port LF), checks the secret and relays the rest of
// the stream to host:port.
#include <unistd.h>

#include <filesystem>
#include <random>

#include "harness.h"
#include "hysteria1_backend.h"
#include "lwip_stack.h"
#include "transport/quic/tests/quic_harness.h"
#include "tun_bridge.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;
using vc::testing::QuicServerConn;

constexpr char kSecret[] = "h1-secret";

class Hysteria1Handler final : public vc::testing::QuicServerHandler {
 public:
  void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    Stream& s = streams_[id];
    if (s.relaying) {
      relays_.to_upstream(id, data, n, fin);
      return;
    }
    s.in.append(reinterpret_cast<const char*>(data), n);
    size_t first = s.in.find('\n');
    size_t second = first == std::string::npos ? first : s.in.find('\n', first + 1);
    if (second == std::string::npos) return;
    if (s.in.substr(0, first) != kSecret || !relays_.open(id, s.in.substr(first + 1, second - first - 1))) {
      c.reset(id, 1);
      return;
    }
    s.relaying = true;
    relays_.to_upstream(id, reinterpret_cast<const uint8_t*>(s.in.data()) + second + 1, s.in.size() - second - 1, fin);
  }
  void on_tick(QuicServerConn& c) override { relays_.tick(c); }

 private:
  struct Stream {
    std::string in;
    bool relaying = false;
  };
  std::map<int64_t, Stream> streams_;
  vc::testing::TcpRelays relays_;
};

TEST(Hysteria1Lwip, TenMebibytesThroughTheBindingAndQuicKeepTheirDigest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
  std::string dir = "/tmp/h1-lwip-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  if (!vc::testing::make_test_certificate(dir)) GTEST_SKIP() << "openssl is not installed";
  vc::testing::QuicServerOptions options;
  options.cert_file = dir + "/server.pem";
  options.key_file = dir + "/server.key";
  options.alpn = {"hysteria"};
  vc::testing::QuicServer server(options, [] { return std::make_unique<Hysteria1Handler>(); });
  ASSERT_TRUE(server.ok()) << server.why();
  ChildProcess echo;
  std::uint16_t echo_port = 0;
  ASSERT_TRUE(start_echo(echo, echo_port));
  std::random_device rd;
  auto bridge = std::make_unique<lwip::testing::TunBridge>("vhy1" + std::to_string(getpid()) + "x" +
                                                           std::to_string(rd() % 100000));
  ASSERT_TRUE(bridge->ok());
  auto stack = std::make_unique<LwipStack>(bridge->io(), bridge->interface().shared_from_this());
  TcpUpstream upstream;
  TrafficMonitor traffic;
  Sinks sinks;
  sinks.traffic = &traffic;
  sinks.fake_domain = [](const std::string& ip) -> std::optional<std::string> {
    if (ip == "198.18.0.5") return std::string("127.0.0.1");
    return std::nullopt;
  };
  Hysteria1Settings settings{"127.0.0.1", static_cast<std::uint16_t>(server.port()), kSecret, dir + "/server.pem",
                             false};
  auto backend = std::make_shared<Hysteria1Backend>(BackendContext{bridge->io(), *stack, upstream, sinks}, settings);
  auto error = backend->start();
  ASSERT_FALSE(error) << error->text;
  const std::string data = "/tmp/" + bridge->ns() + "-data";
  auto r = bridge->exec("set -e; mkdir -p " + data + "; cd " + data +
                        "; head -c 10485760 /dev/urandom > in; socat -t30 -T60 - TCP:198.18.0.5:" +
                        std::to_string(echo_port) +
                        " < in > out; a=$(sha256sum < in); b=$(sha256sum < out); [ \"$a\" = \"$b\" ] && echo same");
  lwip::testing::run("rm -rf " + data);
  EXPECT_EQ(r.output, "same\n");
  backend->stop();
  backend.reset();
  stack.reset();
  bridge.reset();
  std::filesystem::remove_all(dir);

  // A secret with a line break would change the handshake's lines.
  boost::asio::io_context io;
  KernelStack kernel(io);
  Hysteria1Settings bad{"127.0.0.1", 443, "a\nb", "", false};
  auto refused = std::make_shared<Hysteria1Backend>(BackendContext{io, kernel, upstream, Sinks{}}, bad);
  auto start_error = refused->start();
  ASSERT_TRUE(start_error);
  EXPECT_EQ(start_error->domain, "Hysteria");
  EXPECT_EQ(start_error->code, 1);
}

}  // namespace
}  // namespace vc::alt::test
