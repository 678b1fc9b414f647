// The Hysteria 1 backend behind the lwIP binding, end to end, against an
// in-test QUIC server (ALPN "hysteria") that reads this system's handshake
// text (secret LF host:port LF), checks the secret and relays the rest of
// the stream to host:port.
#include <unistd.h>

#include "hysteria1_backend.h"
#include "lwip_rig.h"
#include "quic_rig.h"

namespace vc::alt::test {
namespace {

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

using Hysteria1Lwip = QuicBackendLwipTest<Hysteria1Backend>;

TEST_F(Hysteria1Lwip, TenMebibytesThroughTheBindingAndQuicKeepTheirDigest) {
  make_server_folder("h1-lwip");
  if (IsSkipped()) return;
  ASSERT_TRUE(quic_->start("hysteria", [] { return std::make_unique<Hysteria1Handler>(); }));
  start_backend("vhy1", Hysteria1Settings{"127.0.0.1", quic_->port(), kSecret, quic_->cert_file(), false});
  if (HasFatalFailure()) return;
  EXPECT_EQ(rig_->echo_mib("198.18.0.5", echo_port_, 10), "same\n");
  stop_backend_and_binding();

  // A secret with a line break would change the handshake's lines.
  boost::asio::io_context io;
  KernelStack kernel(io);
  TcpUpstream upstream;
  Hysteria1Settings bad{"127.0.0.1", 443, "a\nb", "", false};
  auto refused = std::make_shared<Hysteria1Backend>(BackendContext{io, kernel, upstream, Sinks{}}, bad);
  auto start_error = refused->start();
  ASSERT_TRUE(start_error);
  EXPECT_EQ(start_error->domain, "Hysteria");
  EXPECT_EQ(start_error->code, 1);
}

}  // namespace
}  // namespace vc::alt::test
