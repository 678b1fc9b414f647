// The Hysteria 2 backend behind the lwIP binding, end to end, against an
// in-test QUIC server (ngtcp2 and GnuTLS, ALPN h3) that checks this system's
// forms: the control stream's bytes 00 04 00, and on every request stream a
// HEADERS frame with :method CONNECT, the target as :authority and the
// password in "hysteria-auth", answered 01 03 00 00 D9 (status 200); the
// stream is then relayed to the target. A silent server never answers.
#include <unistd.h>

#include <cstring>

#include "hysteria2_backend.h"
#include "lwip_rig.h"
#include "quic_rig.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;
using vc::testing::QuicServerConn;

constexpr char kAuth[] = "h2-secret";

struct Seen {
  std::mutex lock;
  // When set, every stream is relayed here whatever its authority.
  std::string relay_to;
  std::vector<std::uint8_t> control;
  std::vector<std::string> authorities;
  int bad_requests = 0;
};

class Hysteria2Handler final : public vc::testing::QuicServerHandler {
 public:
  Hysteria2Handler(Seen& seen, bool silent) : seen_(seen), silent_(silent) {}

  void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    if ((id & 0x2) != 0) {  // the client's unidirectional (control) stream
      std::lock_guard<std::mutex> g(seen_.lock);
      seen_.control.insert(seen_.control.end(), data, data + n);
      return;
    }
    Stream& s = streams_[id];
    if (s.relaying) {
      relays_.to_upstream(id, data, n, fin);
      return;
    }
    s.in.insert(s.in.end(), data, data + n);
    if (s.in.size() < 2 || s.in.size() < 2u + s.in[1] || s.in[1] >= 64) return;
    // 01 len | 00 00 CF 50 alen authority 27 06 "hysteria-auth" plen password
    const std::vector<uint8_t>& b = s.in;
    size_t at = 2;
    bool ok = b[0] == 0x01 && b[at] == 0x00 && b[at + 1] == 0x00 && b[at + 2] == 0xcf && b[at + 3] == 0x50;
    size_t alen = b[at + 4];
    std::string authority(b.begin() + at + 5, b.begin() + at + 5 + alen);
    size_t name_at = at + 5 + alen;
    ok = ok && b[name_at] == 0x27 && b[name_at + 1] == 0x06 &&
         std::string(b.begin() + name_at + 2, b.begin() + name_at + 15) == "hysteria-auth";
    size_t plen = b[name_at + 15];
    ok = ok && std::string(b.begin() + name_at + 16, b.begin() + name_at + 16 + plen) == kAuth;
    {
      std::lock_guard<std::mutex> g(seen_.lock);
      seen_.authorities.push_back(authority);
      if (!ok) ++seen_.bad_requests;
    }
    if (silent_) return;
    const uint8_t answer[] = {0x01, 0x03, 0x00, 0x00, 0xd9};
    c.send(id, answer, sizeof answer, false);
    std::string target;
    {
      std::lock_guard<std::mutex> g(seen_.lock);
      target = seen_.relay_to.empty() ? authority : seen_.relay_to;
    }
    if (!ok || !relays_.open(id, target)) {
      c.reset(id, 1);
      return;
    }
    s.relaying = true;
    size_t used = 2 + b[1];
    relays_.to_upstream(id, b.data() + used, b.size() - used, fin);
  }
  void on_tick(QuicServerConn& c) override { relays_.tick(c); }

 private:
  struct Stream {
    std::vector<uint8_t> in;
    bool relaying = false;
  };
  Seen& seen_;
  bool silent_;
  std::map<int64_t, Stream> streams_;
  vc::testing::TcpRelays relays_;
};

class Hysteria2LwipTest : public QuicBackendLwipTest<Hysteria2Backend> {
 protected:
  // With gtlsserver, ngtcp2's example HTTP/3 server is the peer.
  // late: the server starts only after flows_before_server flows wait.
  void start(bool silent, bool gtlsserver = false, bool late = false) {
    make_server_folder("h2-lwip");
    if (IsSkipped()) return;
    std::uint16_t port;
    if (late) {
      ASSERT_TRUE(quic_->start("h3", [this] { return std::make_unique<Hysteria2Handler>(seen_, false); }));
      gate_ = std::make_unique<UdpGate>(quic_->port());
      port = gate_->port();
    } else if (!gtlsserver) {
      ASSERT_TRUE(quic_->start("h3", [this, silent] { return std::make_unique<Hysteria2Handler>(seen_, silent); }));
      port = quic_->port();
    } else {
      port = static_cast<std::uint16_t>(vc::testing::free_port());
      ASSERT_TRUE(peer_.start({"gtlsserver", "-q", "-d", quic_->dir(), "127.0.0.1", std::to_string(port),
                               quic_->dir() + "/server.key", quic_->cert_file()},
                              ChildProcess::Options{"/dev/null", false, true}));
      usleep(300000);
    }
    Hysteria2Settings settings;
    settings.server_address = "127.0.0.1";
    settings.server_port = port;
    settings.auth = kAuth;
    settings.ca_file = quic_->cert_file();
    settings.connect_timeout = std::chrono::milliseconds(silent || gtlsserver ? 2000 : 30000);
    start_backend("vhy2", settings);
  }
  void TearDown() override {
    stop_backend_and_binding();
    peer_.stop();
    gate_.reset();
    quic_.reset();
  }

  Seen seen_;
  std::unique_ptr<UdpGate> gate_;
  ChildProcess peer_;
};

TEST_F(Hysteria2LwipTest, FlowsShareOneConnectionAndKeepTheirBytes) {
  start(false);
  if (IsSkipped()) return;
  EXPECT_EQ(rig_->echo_mib("198.18.0.5", echo_port_, 10), "same\n") << rig_->lines();
  EXPECT_EQ(rig_->echo_mib("198.18.0.5", echo_port_, 1), "same\n") << rig_->lines();
  EXPECT_EQ(quic_->server().handshakes(), 1);
  std::lock_guard<std::mutex> g(seen_.lock);
  EXPECT_EQ(seen_.control, (std::vector<std::uint8_t>{0x00, 0x04, 0x00}));
  EXPECT_EQ(seen_.bad_requests, 0);
  ASSERT_EQ(seen_.authorities.size(), 2u);
  EXPECT_EQ(seen_.authorities[0], "127.0.0.1:" + std::to_string(echo_port_));
  // The password never reaches a log line.
  EXPECT_EQ(rig_->lines().find(kAuth), std::string::npos);
}

TEST_F(Hysteria2LwipTest, ASilentServerEndsTheFlowAtTheDeadline) {
  start(true);
  if (IsSkipped()) return;
  auto r = rig_->bridge().exec("echo hi | socat -t10 -T15 - TCP:198.18.0.5:" + std::to_string(echo_port_));
  EXPECT_EQ(r.output, "");
  EXPECT_NE(rig_->lines().find("CONNECT timed out"), std::string::npos) << rig_->lines();
}

// Flows that arrive while the shared connection cannot be made wait; once
// the server is there they get their streams in the order they came.
TEST_F(Hysteria2LwipTest, FlowsQueuedBeforeTheConnectionStartInOrder) {
  start(false, false, true);
  if (IsSkipped()) return;
  {
    std::lock_guard<std::mutex> g(seen_.lock);
    seen_.relay_to = "127.0.0.1:" + std::to_string(echo_port_);
  }
  // 32 clients, one after another, to ports 20001..20032, while the server
  // cannot be reached. Each starts once the one before has sent its SYN (its
  // socket is there), so the order they came in is the order of the list
  // even on a busy machine; the file "-started" says all of them are waiting.
  const std::string tmp = "/tmp/" + rig_->bridge().ns();
  ::unlink((tmp + "-started").c_str());
  std::thread clients([&] {
    rig_->bridge().exec("for i in $(seq 1 32); do p=$((20000 + i)); (echo flow$i | socat -t20 -T30 - TCP:198.18.0.5:$p > " +
                        tmp + "-q$i) & for t in $(seq 1 200); do ss -Htan \"dst 198.18.0.5:$p\" | grep -q . && break; " +
                        "sleep 0.05; done; done; touch " + tmp + "-started; wait");
  });
  // The clients are all waiting before the server can be reached.
  for (int i = 0; i < 1200 && ::access((tmp + "-started").c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  gate_->open();
  clients.join();
  ::unlink((tmp + "-started").c_str());
  std::vector<std::string> expected;
  for (int i = 1; i <= 32; ++i) {
    expected.push_back("127.0.0.1:" + std::to_string(20000 + i));
    auto out = lwip::testing::run("cat /tmp/" + rig_->bridge().ns() + "-q" + std::to_string(i) + "; rm -f /tmp/" +
                                  rig_->bridge().ns() + "-q" + std::to_string(i));
    EXPECT_EQ(out.output, "flow" + std::to_string(i) + "\n");
  }
  std::lock_guard<std::mutex> g(seen_.lock);
  EXPECT_EQ(seen_.authorities, expected) << rig_->lines();
}

// ngtcp2's example HTTP/3 server answers a request once its stream ends; a
// CONNECT stream never ends, so the exchange meets its deadline (-3) and the
// flow ends instead of waiting.
TEST_F(Hysteria2LwipTest, AnHttp3ServerThatNeverAnswersMeetsTheDeadline) {
  if (!have_program("gtlsserver")) GTEST_SKIP() << "ngtcp2-server is not installed";
  start(false, true);
  if (IsSkipped()) return;
  auto r = rig_->bridge().exec("echo hi | socat -t15 -T15 - TCP:198.18.0.5:" + std::to_string(echo_port_));
  EXPECT_EQ(r.output, "");
  std::string lines = rig_->lines();
  EXPECT_NE(lines.find("QUIC group ready"), std::string::npos) << lines;
  EXPECT_NE(lines.find("CONNECT failed for 198.18.0.5:" + std::to_string(echo_port_) + " → 127.0.0.1:" +
                         std::to_string(echo_port_) + " - CONNECT timed out"),
            std::string::npos)
      << lines;
}

}  // namespace
}  // namespace vc::alt::test
