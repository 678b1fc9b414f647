// An OpenConnect tunnel over a scripted channel: the authentication rounds,
// the tunnel request, and the CSTP stream once it is up.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <string>

#include "vpn/openconnect/oc_tunnel.h"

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
  ssize_t write(const uint8_t* bytes, size_t length) {
    written_->append(reinterpret_cast<const char*>(bytes), length);
    return static_cast<ssize_t>(length);
  }
  int flush() { return 0; }
  std::string incoming;
  bool fail_reads = false;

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
    strcpy(o.server, "vpn.test");
    o.port = 443;
    strcpy(o.username, "u&1");
    strcpy(o.password, "pw");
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
