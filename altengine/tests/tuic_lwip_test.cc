// The TUIC backend behind the lwIP binding, end to end: a client in a
// network namespace connects through a TUN device; the binding's catch-all
// listener hands the connection to the backend, which opens a QUIC
// connection to an in-test server (ngtcp2 and GnuTLS) speaking this
// system's TUIC forms: the authentication command (05 00, user id, length,
// password) and the CONNECT command (05 01, address, port), each answered
// with 05 00; the server then relays the stream to the echo peer.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "harness.h"
#include "lwip_stack.h"
#include "transport/quic/tests/quic_harness.h"
#include "tun_bridge.h"
#include "tuic_backend.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;
using vc::testing::QuicServerConn;

constexpr char kUuid[] = "00112233-4455-6677-8899-aabbccddeeff";
constexpr char kPassword[] = "tuic-pass";

// One stream's exchange: the two commands checked against the expected
// bytes, then relayed. `cut_after_one` answers the first command with one
// byte and ends the stream.
class TuicHandler final : public vc::testing::QuicServerHandler {
 public:
  explicit TuicHandler(bool cut_after_one) : cut_(cut_after_one) {}

  void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    Stream& s = streams_[id];
    if (s.relaying) {
      relays_.to_upstream(id, data, n, fin);
      return;
    }
    s.in.insert(s.in.end(), data, data + n);
    const uint8_t ok[] = {0x05, 0x00};
    if (!s.authed) {
      if (s.in.size() < 19 || s.in.size() < 19u + s.in[18]) return;
      if (cut_) {
        c.send(id, ok, 1, true);
        return;
      }
      uint8_t id_bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
      bool good = s.in[0] == 0x05 && s.in[1] == 0x00 && std::memcmp(s.in.data() + 2, id_bytes, 16) == 0 &&
                  std::string(s.in.begin() + 19, s.in.begin() + 19 + s.in[18]) == kPassword;
      const uint8_t bad[] = {0x05, 0x01};
      // The reply goes out byte by byte: the client must put it together.
      c.send(id, good ? ok : bad, 1, false);
      c.send(id, (good ? ok : bad) + 1, 1, false);
      s.in.erase(s.in.begin(), s.in.begin() + 19 + s.in[18]);
      s.authed = true;
    }
    if (s.in.size() < 9 || s.in[0] != 0x05 || s.in[1] != 0x01 || s.in[2] != 0x01) return;
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, s.in.data() + 3, host, sizeof host);
    uint16_t port = static_cast<uint16_t>(s.in[7] << 8 | s.in[8]);
    c.send(id, ok, 2, false);
    if (!relays_.open(id, std::string(host) + ":" + std::to_string(port))) {
      c.reset(id, 1);
      return;
    }
    s.relaying = true;
    relays_.to_upstream(id, s.in.data() + 9, s.in.size() - 9, fin);
  }
  void on_tick(QuicServerConn& c) override { relays_.tick(c); }

 private:
  struct Stream {
    std::vector<uint8_t> in;
    bool authed = false;
    bool relaying = false;
  };
  bool cut_;
  std::map<int64_t, Stream> streams_;
  vc::testing::TcpRelays relays_;
};

class TuicLwipTest : public ::testing::Test {
 protected:
  void start(bool cut_after_one) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
    dir_ = "/tmp/tuic-lwip-" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    if (!vc::testing::make_test_certificate(dir_)) GTEST_SKIP() << "openssl is not installed";
    vc::testing::QuicServerOptions options;
    options.cert_file = dir_ + "/server.pem";
    options.key_file = dir_ + "/server.key";
    options.alpn = {"tuic"};
    server_ = std::make_unique<vc::testing::QuicServer>(
        options, [cut_after_one] { return std::make_unique<TuicHandler>(cut_after_one); });
    ASSERT_TRUE(server_->ok()) << server_->why();
    ASSERT_TRUE(start_echo(echo_, echo_port_));
    std::random_device rd;
    bridge_ = std::make_unique<lwip::testing::TunBridge>("vtuic" + std::to_string(getpid()) + "x" +
                                                          std::to_string(rd() % 100000));
    ASSERT_TRUE(bridge_->ok());
    stack_ = std::make_unique<LwipStack>(bridge_->io(), bridge_->interface().shared_from_this());
    sinks_.record = [this](const ConnectionRecord& r) {
      std::lock_guard<std::mutex> guard(lock_);
      records_.push_back(r);
    };
    sinks_.log = [this](LogLevel, std::string_view, const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_ += line + "\n";
    };
    sinks_.fake_domain = [](const std::string& ip) -> std::optional<std::string> {
      if (ip == "198.18.0.5") return std::string("127.0.0.1");
      return std::nullopt;
    };
    sinks_.traffic = &traffic_;
    TuicSettings settings{"127.0.0.1", static_cast<std::uint16_t>(server_->port()), kUuid, kPassword,
                          dir_ + "/server.pem", false};
    backend_ = std::make_shared<TuicBackend>(BackendContext{bridge_->io(), *stack_, upstream_, sinks_}, settings);
    auto error = backend_->start();
    ASSERT_FALSE(error) << error->text;
  }
  void TearDown() override {
    if (backend_) backend_->stop();
    backend_.reset();
    stack_.reset();
    bridge_.reset();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

  std::string dir_;
  std::unique_ptr<vc::testing::QuicServer> server_;
  ChildProcess echo_;
  std::uint16_t echo_port_ = 0;
  std::unique_ptr<lwip::testing::TunBridge> bridge_;
  std::unique_ptr<LwipStack> stack_;
  TcpUpstream upstream_;
  TrafficMonitor traffic_;
  Sinks sinks_;
  std::shared_ptr<TuicBackend> backend_;
  std::mutex lock_;
  std::vector<ConnectionRecord> records_;
  std::string lines_;
};

TEST_F(TuicLwipTest, TenMebibytesThroughTheBindingAndQuicKeepTheirDigest) {
  start(false);
  if (IsSkipped()) return;
  const std::string dir = "/tmp/" + bridge_->ns() + "-data";
  auto r = bridge_->exec("set -e; mkdir -p " + dir + "; cd " + dir +
                         "; head -c 10485760 /dev/urandom > in; socat -t30 -T60 - TCP:198.18.0.5:" +
                         std::to_string(echo_port_) +
                         " < in > out; a=$(sha256sum < in); b=$(sha256sum < out); [ \"$a\" = \"$b\" ] && echo same");
  lwip::testing::run("rm -rf " + dir);
  EXPECT_EQ(r.output, "same\n") << lines();
  ASSERT_TRUE(Rig::eventually([&] {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size() == 1;
  }));
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_EQ(records_[0].status, "Closed");
  EXPECT_EQ(records_[0].bytes_up, 10485760u);
}

TEST_F(TuicLwipTest, AReplyCutAfterOneByteEndsTheFlowWithCodeFour) {
  start(true);
  if (IsSkipped()) return;
  auto r = bridge_->exec("echo hi | socat -t5 -T10 - TCP:198.18.0.5:" + std::to_string(echo_port_));
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(Rig::eventually([&] { return lines().find("Connection closed before TUIC response") != std::string::npos; }))
      << lines();
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_TRUE(records_.empty());
}

TEST(TuicBackendStart, APasswordWithALineBreakFailsTheStart) {
  boost::asio::io_context io;
  KernelStack stack(io);
  TcpUpstream upstream;
  TuicSettings settings{"127.0.0.1", 443, kUuid, "pass\nword", "", false};
  auto backend = std::make_shared<TuicBackend>(BackendContext{io, stack, upstream, Sinks{}}, settings);
  auto error = backend->start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->domain, "TUICBackend");
}

}  // namespace
}  // namespace vc::alt::test
