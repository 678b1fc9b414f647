// An OpenConnect tunnel over a scripted channel: the authentication rounds,
// the tunnel request, and the CSTP stream once it is up.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <deque>
#include <string>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "vpn/openconnect/oc_outbound.h"
#include "vpn/openconnect/oc_tunnel.h"
#include "vpn/vpn_services.h"

namespace vc::vpn {
namespace {

uint64_t g_now = 1000;
uint64_t clock_ms() { return g_now; }

// Delivers queued server bytes in reads of at most the caller's capacity and
// records what the tunnel writes.
class Channel final : public LayerBase<Channel> {
 public:
  explicit Channel(std::string* written) : written_(written) { bind_optional(); }
  ssize_t read(uint8_t* buffer, size_t capacity) {
    if (incoming.empty()) return fail_reads ? -1 : 0;
    size_t n = std::min(capacity, incoming.size());
    memcpy(buffer, incoming.data(), n);
    incoming.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  // Takes at most write_step bytes a call and write_budget in all (then 0).
  ssize_t write(const uint8_t* bytes, size_t length) {
    size_t n = std::min({length, write_step, write_budget});
    write_budget -= n;
    written_->append(reinterpret_cast<const char*>(bytes), n);
    if (n > 0) write_sizes.push_back(n);
    return static_cast<ssize_t>(n);
  }
  int flush() { return 0; }
  std::string incoming;
  bool fail_reads = false;
  size_t write_step = static_cast<size_t>(-1);
  size_t write_budget = static_cast<size_t>(-1);
  std::vector<size_t> write_sizes;  // what each write took

 private:
  std::string* written_;
};

std::string http(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

std::string cstp(uint8_t type, const std::string& payload) {
  uint8_t h[oc::kCstpHeader];
  oc::cstp_header(h, payload.size(), type);
  return std::string(reinterpret_cast<char*>(h), sizeof h) + payload;
}

const std::string kConnected =
    "HTTP/1.1 200 CONNECTED\r\nX-CSTP-Address: 192.168.99.7\r\nX-CSTP-Netmask: 255.255.255.0\r\n"
    "X-CSTP-MTU: 1200\r\n\r\n";

class OcTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vc_outbound_t o{};
    o.server = "vpn.test";
    o.port = 443;
    o.username = "u&1";
    o.password = "pw";
    auto* ch = new Channel(&written_);
    channel_ = ch;
    tunnel_ = OcTunnel::over(StreamPtr(ch->record()), o, &clock_ms);
    ASSERT_TRUE(tunnel_);
  }
  // Queues a server answer and lets the tunnel handle it; returns what the
  // tunnel wrote meanwhile.
  std::string answer(const std::string& bytes) {
    written_.clear();
    channel_->incoming += bytes;
    tunnel_->pump();
    return written_;
  }
  void bring_up() {
    answer(http("200 OK", "", "<config-auth type=\"complete\">"));
    answer(kConnected);
    ASSERT_TRUE(tunnel_->up());
  }

  std::string written_;
  Channel* channel_ = nullptr;
  std::unique_ptr<OcTunnel> tunnel_;
};

TEST_F(OcTunnelTest, PasswordFormThenTunnel) {
  EXPECT_EQ(written_.rfind("POST / HTTP/1.1\r\nHost: vpn.test\r\n", 0), 0u);
  std::string w = answer(http("200 OK", "Set-Cookie: webvpncontext=ctx; path=/\r\n",
                              "<config-auth type=\"auth-request\"><form action=\"/login\">"
                              "<input name=\"password\"/></form>"));
  EXPECT_EQ(w.rfind("POST /login HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(w.find("Cookie: webvpncontext=ctx\r\n"), std::string::npos);
  EXPECT_NE(w.find("<auth><password>pw</password></auth>"), std::string::npos);
  EXPECT_EQ(w.find("<username>"), std::string::npos);
  w = answer(http("200 OK", "Set-Cookie: webvpn=cookie\r\n", "<config-auth type=\"complete\">"));
  EXPECT_EQ(w.rfind("CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(w.find("Cookie: webvpn=cookie; webvpncontext=ctx\r\n"), std::string::npos);
  // The first CSTP packet arrives with the reply.
  answer(kConnected + cstp(oc::kDpdRequest, ""));
  ASSERT_TRUE(tunnel_->up());
  EXPECT_EQ(tunnel_->mss(), 1160);
  EXPECT_EQ(written_, cstp(oc::kDpdResponse, ""));
}

TEST_F(OcTunnelTest, SetupFailures) {
  struct Row {
    const char* name;
    std::string answer;
  } rows[] = {
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n"},
      {"not HTTP", "SSH-2.0-x\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SetUp();
    answer(row.answer);
    EXPECT_TRUE(tunnel_->dead()) << row.name;
  }
  // A server that keeps asking gets eight credentials requests.
  SetUp();
  int requests = 0;
  for (int i = 0; i < 12 && !tunnel_->dead(); ++i) {
    std::string w = answer(http("200 OK", "", "<config-auth type=\"auth-request\">"));
    if (w.rfind("POST /auth ", 0) == 0) ++requests;
  }
  EXPECT_EQ(requests, 8);
  EXPECT_TRUE(tunnel_->dead());
  // A refused tunnel request.
  SetUp();
  answer(http("200 OK", "", "<config-auth type=\"complete\">"));
  answer("HTTP/1.1 401 Unauthorized\r\n\r\n");
  EXPECT_TRUE(tunnel_->dead());
}

TEST_F(OcTunnelTest, LargeBurstKeepsTheFraming) {
  bring_up();
  // More than the receive buffer holds arrives at once: every packet is
  // handled and the stream stays in step.
  std::string burst;
  int packets = 0;
  while (burst.size() < 700 * 1024) {
    burst += cstp(oc::kData, std::string(1391, static_cast<char>(0x45)));
    ++packets;
  }
  channel_->incoming = burst;
  for (int i = 0; i < 10 && !channel_->incoming.empty(); ++i) tunnel_->pump();
  EXPECT_TRUE(tunnel_->up());
  EXPECT_EQ(tunnel_->cstp_in_packets(), static_cast<uint64_t>(packets));
}

// The frames of a written CSTP stream, as "type:length" items; "bad" where
// the stream stops being whole, well-formed frames.
std::vector<std::string> frames_of(const std::string& w, std::vector<std::string>* payloads = nullptr) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < w.size()) {
    if (w.size() - at < 8 || w.compare(at, 4, "STF\x01") != 0 || w[at + 7] != 0) {
      out.push_back("bad");
      return out;
    }
    size_t len = (static_cast<uint8_t>(w[at + 4]) << 8) | static_cast<uint8_t>(w[at + 5]);
    if (w.size() - at - 8 < len) {
      out.push_back("bad");
      return out;
    }
    out.push_back(std::to_string(static_cast<uint8_t>(w[at + 6])) + ":" + std::to_string(len));
    if (payloads != nullptr) payloads->push_back(w.substr(at + 8, len));
    at += 8 + len;
  }
  return out;
}

TEST_F(OcTunnelTest, ChannelBackPressureKeepsWholeFrames) {
  // Packets leave the tunnel's interface as datagrams of 20, 700 and 1100
  // bytes (28 bytes of IPv4 and UDP headers in front, under the MTU of
  // 1200); the server's DPD request asks for a response meanwhile.
  struct Row {
    const char* name;
    size_t step, budget;   // what the channel takes: per write, in all until opened
    std::vector<std::string> want;
    uint64_t dropped;
  } rows[] = {
      {"whole writes: one frame per write", static_cast<size_t>(-1), static_cast<size_t>(-1),
       {"0:48", "0:728", "4:0", "0:1128"}, 0},
      {"writes taken 7 bytes at a time", 7, static_cast<size_t>(-1), {"0:48", "0:728", "4:0", "0:1128"}, 0},
      {"a full channel in the middle of a frame", static_cast<size_t>(-1), 500, {"0:48", "0:728", "4:0"}, 1},
      {"a channel that takes nothing", static_cast<size_t>(-1), 0, {"4:0"}, 3},
  };
  for (const Row& row : rows) {
    SetUp();
    bring_up();
    written_.clear();
    channel_->write_sizes.clear();
    channel_->write_step = row.step;
    channel_->write_budget = row.budget;
    StackUdp* udp = dgram_open(tunnel_->netif(), nullptr, nullptr);
    ASSERT_NE(udp, nullptr);
    const uint8_t server[4] = {192, 168, 99, 1};
    auto send = [&](size_t size, char fill) {
      std::string d(size, fill);
      dgram_send_v4(udp, server, 9, reinterpret_cast<const uint8_t*>(d.data()), d.size());
    };
    send(20, 'a');
    send(700, 'b');
    channel_->incoming = cstp(oc::kDpdRequest, "");
    tunnel_->pump();
    send(1100, 'c');
    // The channel opens again; what waited leaves first.
    channel_->write_budget = static_cast<size_t>(-1);
    tunnel_->pump();
    dgram_close(udp);
    std::vector<std::string> payloads;
    EXPECT_EQ(frames_of(written_, &payloads), row.want) << row.name;
    EXPECT_EQ(tunnel_->dropped_out(), row.dropped) << row.name;
    EXPECT_TRUE(tunnel_->up()) << row.name;
    // Each data frame carries its own datagram.
    const char fills[] = {'a', 'b', 'c'};
    for (size_t i = 0, d = 0; i < payloads.size(); ++i) {
      if (payloads[i].empty()) continue;
      while (d < 3 && payloads[i].back() != fills[d]) ++d;
      EXPECT_LT(d, 3u) << row.name;
      if (d < 3) {
        EXPECT_EQ(payloads[i].find_first_not_of(fills[d], 28), std::string::npos) << row.name;
      }
    }
    if (row.step == static_cast<size_t>(-1) && row.budget == static_cast<size_t>(-1)) {
      std::vector<size_t> want = {48 + 8, 728 + 8, 8, 1128 + 8};
      EXPECT_EQ(channel_->write_sizes, want) << row.name;
    }
  }
}

TEST_F(OcTunnelTest, ChannelEvents) {
  bring_up();
  // Keepalive and DPD only when the server asked for them.
  g_now += 100000;
  EXPECT_EQ(answer(""), "");
  answer(cstp(oc::kDisconnect, "") + cstp(oc::kData, "late"));
  EXPECT_TRUE(tunnel_->dead());
  EXPECT_EQ(tunnel_->cstp_in_packets(), 0u);
  SetUp();
  bring_up();
  answer("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(tunnel_->dead()) << "bad magic";
  SetUp();
  bring_up();
  channel_->fail_reads = true;
  answer("");
  EXPECT_TRUE(tunnel_->dead()) << "read failure";
}

}  // namespace
}  // namespace vc::vpn

namespace vc::vpn {
namespace {

vc_outbound_t outbound_with(const char* password) {
  vc_outbound_t o{};
  o.server = "vpn.test";
  o.port = 443;
  o.username = "u";
  o.password = password;
  return o;
}

// One end of a socket pair; the server end stays open in `servers` or, when
// that is null, is closed at once (the engine blocks SIGPIPE; so does this
// test).
int socket_end(std::vector<int>* servers) {
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return -1;
  if (servers != nullptr) servers->push_back(sv[1]);
  else close(sv[1]);
  return sv[0];
}

TEST(OcTunnelTable, KeyedByIdentity) {
  OcTunnelTable table(&clock_ms);
  vc_target_t target{};
  make_target("10.1.2.3", 80, false, target);
  vc_outbound_t a = outbound_with("pw-a"), b = outbound_with("pw-b");
  std::vector<int> servers;
  StreamPtr first(table.connect(socket_end(&servers), a, target, nullptr));
  ASSERT_TRUE(first);
  struct Row {
    const char* name;
    const vc_outbound_t* outbound;
    size_t tunnels_after;
  } rows[] = {
      {"same outbound reuses its tunnel", &a, 1},
      {"another outbound gets its own tunnel while the first has connections", &b, 2},
      {"and keeps it", &b, 2},
  };
  std::vector<StreamPtr> streams;
  for (const Row& r : rows) {
    streams.emplace_back(table.connect(socket_end(&servers), *r.outbound, target, nullptr));
    EXPECT_TRUE(streams.back()) << r.name;
    EXPECT_EQ(table.size(), r.tunnels_after) << r.name;
  }
  EXPECT_TRUE(table.find(a) != table.find(b));
  // Names looked up through one tunnel are not answers for the other.
  InnerAddr addr;
  addr.bytes[0] = 10;
  table.find(a)->dns().store("Intranet.Test", addr, 60);
  EXPECT_TRUE(table.find(a)->dns().cached("intranet.test", &addr));
  EXPECT_FALSE(table.find(b)->dns().cached("intranet.test", &addr));
  // Connections of destroyed tunnels fail without touching them.
  table.clear();
  uint8_t buf[16];
  EXPECT_EQ(first->read(first.get(), buf, sizeof buf), VC_IO_FAILED);
  EXPECT_EQ(streams[1]->write(streams[1].get(), buf, sizeof buf), VC_IO_FAILED);
  for (int fd : servers) close(fd);
}

TEST(OcTunnelTable, FailedSetupsGo) {
  OcTunnelTable table(&clock_ms);
  vc_target_t target{};
  make_target("10.1.2.3", 80, false, target);
  vc_outbound_t a = outbound_with("pw");
  // The server end is gone: the set-up fails, the dead tunnel takes no
  // flow and goes at the next tick.
  StreamPtr s(table.connect(socket_end(nullptr), a, target, nullptr));
  EXPECT_FALSE(s);
  EXPECT_EQ(table.find(a), nullptr);
  table.tick();
  EXPECT_EQ(table.size(), 0u);
  // A server that never answers: the set-up ends at its 15 s deadline and
  // the waiting flow fails.
  std::vector<int> servers;
  s.reset(table.connect(socket_end(&servers), a, target, nullptr));
  ASSERT_TRUE(s);
  uint8_t buf[16];
  table.tick();
  EXPECT_EQ(s->read(s.get(), buf, sizeof buf), 0);
  g_now += 14000;
  table.tick();
  EXPECT_EQ(s->read(s.get(), buf, sizeof buf), 0);
  g_now += 2000;
  table.tick();
  EXPECT_EQ(s->read(s.get(), buf, sizeof buf), VC_IO_FAILED);
  s.reset();
  table.tick();
  EXPECT_EQ(table.size(), 0u);
  for (int fd : servers) close(fd);
}

}  // namespace
}  // namespace vc::vpn
