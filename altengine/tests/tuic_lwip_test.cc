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

#include "lwip_rig.h"
#include "quic_rig.h"
#include "tuic_backend.h"

namespace vc::alt::test {
namespace {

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

class TuicLwipTest : public QuicBackendLwipTest<TuicBackend> {
 protected:
  void start(bool cut_after_one) {
    make_server_folder("tuic-lwip");
    if (IsSkipped()) return;
    ASSERT_TRUE(quic_->start("tuic", [cut_after_one] { return std::make_unique<TuicHandler>(cut_after_one); }));
    start_backend("vtuic", TuicSettings{"127.0.0.1", quic_->port(), kUuid, kPassword, quic_->cert_file(), false});
  }
};

TEST_F(TuicLwipTest, TenMebibytesThroughTheBindingAndQuicKeepTheirDigest) {
  start(false);
  if (IsSkipped()) return;
  EXPECT_EQ(rig_->echo_mib("198.18.0.5", echo_port_, 10), "same\n") << rig_->lines();
  ASSERT_TRUE(Rig::eventually([&] { return rig_->records().size() == 1; }));
  EXPECT_EQ(rig_->records()[0].status, "Closed");
  EXPECT_EQ(rig_->records()[0].bytes_up, 10485760u);
}

TEST_F(TuicLwipTest, TheDialRoadHandsOverAStreamAfterBothReplies) {
  start(false);
  if (IsSkipped()) return;
  EXPECT_EQ(rig_->dial_echo(*backend_, "127.0.0.1", echo_port_, "dialed through TUIC\n"), "dialed through TUIC\n");
}

TEST_F(TuicLwipTest, AReplyCutAfterOneByteEndsTheFlowWithCodeFour) {
  start(true);
  if (IsSkipped()) return;
  auto r = rig_->bridge().exec("echo hi | socat -t5 -T10 - TCP:198.18.0.5:" + std::to_string(echo_port_));
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(Rig::eventually(
      [&] { return rig_->lines().find("Connection closed before TUIC response") != std::string::npos; }))
      << rig_->lines();
  EXPECT_TRUE(rig_->records().empty());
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
