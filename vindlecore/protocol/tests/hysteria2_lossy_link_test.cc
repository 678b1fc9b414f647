// Hysteria 2 uploads through a lossy link: a UDP relay that drops every 20th
// datagram each way (5 % loss) and delays each by 10 ms, in a network
// namespace of the test's own. The fixed-rate controller, set to 50 Mbit/s,
// is compared with BBR in the same run; both figures are printed.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>

#include "protocol/hysteria2.h"
#include "protocol/tests/hysteria2_test_server.h"
#include "stream/socket_layers.h"
#include "testing/lossy_relay.h"
#include "testing/net_helpers.h"
#include "transport/quic/quic_transport.h"

namespace {

using namespace vc::testing;

uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Counts what arrives.
struct Sink {
  std::atomic<uint64_t> bytes{0};
  ScriptedServer server{[this](int c) {
    std::vector<uint8_t> buf(1 << 16);
    while (true) {
      ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      bytes += static_cast<uint64_t>(n);
    }
  }, ScriptedServer::Options{0}};
};

struct Figure {
  double link_mbit = 0;     // datagram bytes the link delivered
  double goodput_mbit = 0;  // bytes that reached the destination
  uint64_t dropped = 0;
  // The connection's congestion state at the end.
  double pacing_bytes_per_s = 0;
  uint64_t ssthresh = 0;
  int probes_in = 0;  // UDP messages of the probe flow the server got
  std::string error;
};

// One upload of `seconds` through the relay with `profile`; the rates count
// the last (seconds - warm_up) seconds, during which a UDP flow of the same
// session sends `probes` small messages, evenly spaced.
Figure upload(const std::string& dir, const vc::quic::ConnectionProfile& profile, double seconds, double warm_up,
              int probes = 0) {
  Figure f;
  Hy2TestServer server(dir, "lossy");
  if (!server.ok()) {
    f.error = "server";
    return f;
  }
  LossyRelay relay(static_cast<uint16_t>(server.port()), 20, 10);
  Sink sink;
  int fd = udp_to_loopback(relay.port());
  vc::quic::TransportOptions options;
  options.tls.server_name = "127.0.0.1";
  options.tls.alpn = {"h3"};
  options.profile = profile;
  auto* t = vc::quic::QuicTransport::create(vc::StreamPtr(vc_udp_sock_stream_new(fd)), fd, options);
  if (t == nullptr) {
    f.error = "transport";
    return f;
  }
  vc_target_t target{};
  vc::make_target("127.0.0.1", static_cast<uint16_t>(sink.server.port()), false, target);
  vc_stream_t* flow =
      vc_hysteria2_new(t->record(), "127.0.0.1", static_cast<uint16_t>(server.port()), "lossy", &target);
  if (flow == nullptr) {
    f.error = "flow";
    return f;
  }
  std::vector<uint8_t> block(1 << 16, 0x5a);
  uint64_t start = now_ns(), end = start + static_cast<uint64_t>(seconds * 1e9);
  uint64_t warm = start + static_cast<uint64_t>(warm_up * 1e9);
  uint64_t sink_at_warm = 0, link_at_warm = 0;
  bool warmed = false;
  vc_stream_t* udp = nullptr;
  int probes_sent = 0;
  uint64_t probe_every = probes > 0 ? static_cast<uint64_t>((seconds - warm_up) * 1e9) / static_cast<uint64_t>(probes) : 0;
  while (now_ns() < end) {
    if (!warmed && now_ns() >= warm) {
      sink_at_warm = sink.bytes.load();
      link_at_warm = relay.delivered();
      warmed = true;
      vc_target_t probe_target{};
      vc::make_target("127.0.0.1", 9, true, probe_target);
      if (probes > 0) udp = vc_hysteria2_open("127.0.0.1", static_cast<uint16_t>(server.port()), "lossy", &probe_target);
    }
    if (udp != nullptr && probes_sent < probes && now_ns() >= warm + probe_every * static_cast<uint64_t>(probes_sent)) {
      const uint8_t probe[32] = {1};
      if (udp->write(udp, probe, sizeof probe) > 0) ++probes_sent;
    }
    ssize_t n;
    while ((n = flow->write(flow, block.data(), block.size())) > 0) {
    }
    if (n < 0) {
      f.error = "flow failed";
      break;
    }
    flow->poll(flow);
    uint8_t scratch[256];
    flow->read(flow, scratch, sizeof scratch);
    pollfd p{fd, POLLIN, 0};
    int wait = vc_quic_transport_next_timeout_ms(t->record());
    ::poll(&p, 1, wait < 0 || wait > 5 ? 5 : wait);
  }
  auto mbit = [&](uint64_t bytes) { return static_cast<double>(bytes) * 8 / 1e6 / (seconds - warm_up); };
  f.goodput_mbit = mbit(sink.bytes.load() - sink_at_warm);
  f.link_mbit = mbit(relay.delivered() - link_at_warm);
  f.dropped = relay.dropped();
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(t->conn().raw(), &stat);
  f.pacing_bytes_per_s = stat.pacing_rate * 1e9;
  f.ssthresh = stat.ssthresh;
  f.probes_in = server.stats().udp_packets_in.load();
  if (probes > 0 && udp == nullptr) f.error = "no UDP flow on the session";
  if (udp != nullptr) udp->close(udp);
  flow->close(flow);
  return f;
}

class Hysteria2LossyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // A network namespace of the test's own: its loopback carries the link.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    char tmpl[] = "/tmp/vc-hy2-lossy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(make_test_certificate(dir_)) << "openssl is needed (scripts/install-deps.sh)";
    ::setenv("SSL_CERT_FILE", (dir_ + "/server.pem").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

// The fixed-rate controller is attached and holds its rate over the loss:
// it paces at the set rate divided by the acknowledgement ratio it measured
// (about 0.95 here), never backs off, the link carries no more than the set
// rate, and the saturating stream leaves room for the session's UDP
// messages. BBR on the same link, in the same run, is the comparison; both
// figures are printed (bench/scripts/hysteria2_lossy_link.sh reads them on
// a quiet machine: the delivered rate depends on the machine's load).
TEST_F(Hysteria2LossyLink, FixedRateHoldsItsSetRateOverLoss) {
  constexpr double kSetMbit = 50;
  constexpr double kSetBytes = kSetMbit * 1e6 / 8;
  vc::quic::ConnectionProfile fixed = vc::quic::hysteria_profile(1252);
  ASSERT_EQ(fixed.congestion, vc::quic::Congestion::kFixedRate);
  fixed.fixed_rate_bandwidth = static_cast<uint64_t>(kSetBytes);
  vc::quic::ConnectionProfile bbr = fixed;
  bbr.congestion = vc::quic::Congestion::kBbr;

  constexpr int kProbes = 100;
  Figure with_fixed = upload(dir_, fixed, 14, 4, kProbes);
  Figure with_bbr = upload(dir_, bbr, 14, 4);
  std::printf("lossy link (every 20th datagram dropped, 20 ms RTT), set rate %.0f Mbit/s:\n"
              "  fixed-rate: link %.1f Mbit/s, goodput %.1f Mbit/s, pacing %.1f Mbit/s, UDP messages %d of %d\n"
              "  BBR:        link %.1f Mbit/s, goodput %.1f Mbit/s\n",
              kSetMbit, with_fixed.link_mbit, with_fixed.goodput_mbit, with_fixed.pacing_bytes_per_s * 8 / 1e6,
              with_fixed.probes_in, kProbes, with_bbr.link_mbit, with_bbr.goodput_mbit);
  RecordProperty("fixed_rate_link_mbit", std::to_string(with_fixed.link_mbit));
  RecordProperty("fixed_rate_goodput_mbit", std::to_string(with_fixed.goodput_mbit));
  RecordProperty("bbr_link_mbit", std::to_string(with_bbr.link_mbit));
  RecordProperty("bbr_goodput_mbit", std::to_string(with_bbr.goodput_mbit));
  ASSERT_EQ(with_fixed.error, "");
  ASSERT_EQ(with_bbr.error, "");
  EXPECT_GT(with_fixed.dropped, 100u);
  EXPECT_GT(with_fixed.goodput_mbit, 0);
  EXPECT_EQ(with_fixed.ssthresh, UINT64_MAX);
  // Loss raises the pacing rate (ratio between 0.8 and 0.99) instead of lowering it.
  EXPECT_GE(with_fixed.pacing_bytes_per_s, kSetBytes / 0.99);
  EXPECT_LE(with_fixed.pacing_bytes_per_s, kSetBytes / 0.8 + 1);
  EXPECT_LE(with_fixed.link_mbit, 1.1 * kSetMbit);
  // Every 20th is dropped on the way.
  EXPECT_GE(with_fixed.probes_in, kProbes / 2);
}

}  // namespace
