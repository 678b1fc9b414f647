// Egress codecs' byte tables, and the egress handler frame between a fake
// interception channel and a socat echo upstream.

#include <boost/asio/strand.hpp>

#include "egress.h"
#include "harness.h"
#include "intercepting_egress.h"
#include "peers.h"
#include "support/hex.h"
#include "interception/http_interceptor.h"
#include "socks5_backend.h"

namespace vc::alt::test {
namespace {

std::string hex(const Bytes& b) { return vindle::hexEncode(b.data(), b.size(), vindle::HexCase::lower, ' '); }
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(TuicFrameTest, Encoding) {
  Bytes out;
  tuic_encode(0x0102030405060708ULL, bytes("hi"), out);
  EXPECT_EQ(hex(out), "03 01 02 03 04 05 06 07 08 00 02 68 69");
  out.clear();
  tuic_encode(1, {}, out);
  EXPECT_EQ(hex(out), "03 00 00 00 00 00 00 00 01 00 00");
  // A read over 65,535 bytes becomes several frames, never a cut length.
  out.clear();
  Bytes big(70000, 0x5a);
  tuic_encode(7, big, out);
  ASSERT_EQ(out.size(), 2 * kTuicFrameHeader + 70000);
  EXPECT_EQ(out[9], 0xff);
  EXPECT_EQ(out[10], 0xff);
  std::size_t second = kTuicFrameHeader + 65535;
  EXPECT_EQ(out[second], 0x03);
  EXPECT_EQ((out[second + 9] << 8) | out[second + 10], 70000 - 65535);
  TuicFrameParser parser(7);
  auto payloads = parser.feed(out);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].size() + payloads[1].size(), 70000u);
}

TEST(TuicFrameTest, Parsing) {
  struct Case {
    const char* name;
    std::vector<std::string> feeds;  // hex-free raw pieces
    std::vector<std::string> payloads;
  };
  const std::string frame1("\x03\0\0\0\0\0\0\0\x01\0\x03" "abc", 14);
  const std::string frame2("\x03\0\0\0\0\0\0\0\x02\0\x02" "zz", 13);
  const std::string empty1("\x03\0\0\0\0\0\0\0\x01\0\0", 11);
  const Case cases[] = {
      {"Whole", {frame1}, {"abc"}},
      {"OtherStreamSkipped", {frame2 + frame1}, {"abc"}},
      {"GarbageDropped", {"xy" + frame1}, {"abc"}},
      {"EmptyPayloadPassed", {empty1 + frame1}, {"", "abc"}},
      {"SplitInHeader", {frame1.substr(0, 5), frame1.substr(5)}, {"abc"}},
      {"SplitInPayload", {frame1.substr(0, 12), frame1.substr(12)}, {"abc"}},
  };
  for (const auto& c : cases) {
    TuicFrameParser parser(1);
    std::vector<std::string> got;
    for (const auto& piece : c.feeds)
      for (const auto& p : parser.feed(bytes(piece))) got.emplace_back(p.begin(), p.end());
    EXPECT_EQ(got, c.payloads) << c.name;
    EXPECT_EQ(parser.buffered(), 0u) << c.name;
  }
  // Byte by byte.
  TuicFrameParser parser(1);
  std::string got;
  for (char ch : frame1 + frame1)
    for (const auto& p : parser.feed(bytes(std::string(1, ch)))) got.append(p.begin(), p.end());
  EXPECT_EQ(got, "abcabc");
}

TEST(VlessResponseTest, Stripping) {
  struct Case {
    const char* name;
    std::vector<std::string> feeds;
    std::string payload;
  };
  const Case cases[] = {
      {"NoAddons", {std::string("\0\0data", 6)}, "data"},
      {"AddonsSkipped", {std::string("\0\x03" "xyzdata", 9)}, "data"},
      {"OneByteThenRest", {std::string("\0", 1), std::string("\0data", 5)}, "data"},
      {"HeaderOnlyThenPayload", {std::string("\x07\x01q", 3), "data"}, "data"},
      {"PassThroughAfterHeader", {std::string("\0\0", 2), std::string("\0\0", 2)}, std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    VlessResponseStripper stripper;
    std::string got;
    for (const auto& piece : c.feeds) {
      Bytes rest = stripper.strip(bytes(piece));
      got.append(rest.begin(), rest.end());
    }
    EXPECT_EQ(got, c.payload) << c.name;
    EXPECT_FALSE(stripper.header_pending()) << c.name;
  }
}

// The interception side: collects what reaches the peer.
using FakeChannel = CollectingChannel;

class EgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
    ASSERT_TRUE(start_echo(echo_, echo_port_));
  }
  // A handler on a connection to the echo, added to the channel.
  std::shared_ptr<EgressHandler> make(EgressKind kind, std::uint16_t flow_port, std::uint16_t upstream_port = 0) {
    std::promise<ByteStreamPtr> connected;
    std::function<void()> cancel;
    rig_.on_loop([&] {
      rig_.upstream_.connect(
          boost::asio::make_strand(rig_.io_), "127.0.0.1", upstream_port != 0 ? upstream_port : echo_port_,
          [&](std::optional<Error>, ByteStreamPtr s) { connected.set_value(std::move(s)); }, cancel);
      return 0;
    });
    auto stream = connected.get_future().get();
    if (!stream) return nullptr;
    auto ex = stream->executor();
    auto handler = std::make_shared<EgressHandler>(std::move(stream), std::move(kind), "flow.example", flow_port,
                                                   channel_, rig_.sinks_);
    boost::asio::post(ex, [handler] { handler->added(); });
    executor_ = ex;
    return handler;
  }
  template <typename F>
  void on_strand(F f) {
    std::promise<void> done;
    boost::asio::post(executor_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  Rig rig_;
  vc::testing::ChildProcess echo_;
  std::uint16_t echo_port_ = 0;
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  boost::asio::any_io_executor executor_;
};

TEST_F(EgressTest, UpstreamBytesReachThePeerAndAFlowEndsOnce) {
  auto handler = make(direct_egress(), 8443);
  ASSERT_TRUE(handler);
  rig_.traffic_.raise_active();
  rig_.traffic_.raise_active();
  on_strand([&] { handler->on_read(bytes("through direct egress")); });
  ASSERT_TRUE(Rig::eventually([&] { return channel_->peer() == "through direct egress"; })) << channel_->peer();
  on_strand([&] {
    handler->on_error(Error{"NIO", 1, "reset"});
    handler->on_inactive();
  });
  ASSERT_EQ(rig_.records().size(), 1u);
  auto record = rig_.records()[0];
  EXPECT_EQ(record.status, "Failed");
  EXPECT_EQ(record.port, 8443);
  EXPECT_EQ(record.source_ip, "MitM Egress");
  EXPECT_EQ(record.policy, "PROXY");
  EXPECT_EQ(rig_.traffic_.active_connections(), 1);
  EXPECT_TRUE(rig_.has_line("NIO error in direct egress: reset, cancelling connection"));
}

// The interception server's rewrite rules apply to a flow that the egress
// carries: a request header on the way up (the upstream answers with what
// it got), a response header and the body on the way down.
TEST_F(EgressTest, TheInterceptionServersRewriteRulesApplyToAnEgressFlow) {
  if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  const char* server = R"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        b = ('agent=' + self.headers.get('User-Agent', '')).encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(b)))
        self.send_header('X-Origin', 'upstream')
        self.end_headers()
        self.wfile.write(b)
    def log_message(self, *a):
        pass
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)";
  vc::testing::ChildProcess http;
  auto http_port = static_cast<std::uint16_t>(vc::testing::free_port());
  ASSERT_TRUE(http.start({"python3", "-c", server, std::to_string(http_port)},
                         vc::testing::ChildProcess::Options{"/dev/null", false, true}));
  ASSERT_TRUE(Rig::eventually([&] {
    int fd = vc::testing::connect_loopback(http_port, 500);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }));
  vindle::interception::RewriteEngine rules;
  using Action = vindle::interception::RewriteRule::Action;
  ASSERT_TRUE(rules.add_rule({"ua", Action::replace_header, "User-Agent", "rewritten-agent"}));
  ASSERT_TRUE(rules.add_rule({"origin", Action::replace_header, "X-Origin", "rewritten"}));
  ASSERT_TRUE(rules.add_rule({"body", Action::replace_body, "agent=", "seen="}));
  vindle::interception::InterceptorServices services;
  services.rewrite = &rules;
  auto handler = make(intercepting_egress(direct_egress(), services, channel_), 80, http_port);
  ASSERT_TRUE(handler);
  on_strand([&] {
    handler->on_read(bytes("GET /x HTTP/1.1\r\nHost: flow.example\r\nUser-Agent: original\r\n\r\n"));
  });
  const std::string body = "seen=rewritten-agent";
  ASSERT_TRUE(Rig::eventually([&] {
    std::string p = channel_->peer();
    return p.size() >= body.size() && p.compare(p.size() - body.size(), body.size(), body) == 0;
  })) << channel_->peer();
  std::string peer = channel_->peer();
  EXPECT_EQ(peer.rfind("HTTP/1.1 200", 0), 0u) << peer;
  EXPECT_NE(peer.find("X-Origin: rewritten\r\n"), std::string::npos) << peer;
  EXPECT_NE(peer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << peer;
  EXPECT_FALSE(channel_->closed_);
  on_strand([&] { handler->on_inactive(); });
}

// A request head in a refused form never goes upstream: the peer gets the
// interceptor's 400 answer and the channel closes.
TEST_F(EgressTest, AnInterceptedEgressAnswersARefusedRequestItselfAndClosesTheChannel) {
  vindle::interception::InterceptorServices services;
  auto handler = make(intercepting_egress(direct_egress(), services, channel_), 80);
  ASSERT_TRUE(handler);
  on_strand([&] { handler->on_read(bytes("GET /x HTTP/1.1\r\nBad Header Line\r\n\r\n")); });
  ASSERT_TRUE(Rig::eventually([&] { return channel_->closed_.load(); }));
  EXPECT_EQ(channel_->peer().rfind("HTTP/1.1 400", 0), 0u) << channel_->peer();
  on_strand([&] { handler->on_inactive(); });
}

TEST_F(EgressTest, ABridgeRelaysBothWaysEndsWithItsConnectionAndWritesNoRecord) {
  // A second peer that says one line and ends each connection.
  vc::testing::ChildProcess once;
  std::uint16_t once_port = static_cast<std::uint16_t>(vc::testing::free_port());
  ASSERT_TRUE(once.start({"socat", "TCP-LISTEN:" + std::to_string(once_port) + ",bind=127.0.0.1,reuseaddr,fork",
                          "EXEC:echo bye"},
                         vc::testing::ChildProcess::Options{"/dev/null", false, true}));
  ASSERT_TRUE(Rig::eventually([&] {
    int fd = vc::testing::connect_loopback(once_port, 500);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }));
  auto connect = [&](std::uint16_t port) {
    std::promise<ByteStreamPtr> connected;
    std::function<void()> cancel;
    rig_.on_loop([&] {
      rig_.upstream_.connect(
          boost::asio::make_strand(rig_.io_), "127.0.0.1", port,
          [&](std::optional<Error>, ByteStreamPtr s) { connected.set_value(std::move(s)); }, cancel);
      return 0;
    });
    return connected.get_future().get();
  };

  auto echo_stream = connect(echo_port_);
  ASSERT_TRUE(echo_stream);
  executor_ = echo_stream->executor();
  auto bridge = make_channel_bridge(std::move(echo_stream), channel_, rig_.sinks_);
  rig_.traffic_.raise_active();
  on_strand([&] { bridge->added(); });
  on_strand([&] { bridge->on_read(bytes("across the bridge")); });
  ASSERT_TRUE(Rig::eventually([&] { return channel_->peer() == "across the bridge"; })) << channel_->peer();
  on_strand([&] {
    bridge->on_inactive();
    bridge->on_inactive();
  });
  EXPECT_EQ(rig_.traffic_.active_connections(), 0);

  // The connection's last block reaches the peer, then the channel closes.
  auto ending = std::make_shared<FakeChannel>();
  auto once_stream = connect(once_port);
  ASSERT_TRUE(once_stream);
  executor_ = once_stream->executor();
  auto second = make_channel_bridge(std::move(once_stream), ending, rig_.sinks_);
  on_strand([&] { second->added(); });
  ASSERT_TRUE(Rig::eventually([&] { return ending->closed_.load(); }));
  EXPECT_EQ(ending->peer(), "bye\n");
  on_strand([&] { second->on_inactive(); });
  EXPECT_EQ(rig_.traffic_.active_connections(), 0);  // never below zero
  EXPECT_TRUE(rig_.records().empty());
}

TEST_F(EgressTest, TuicFramesLargeReadsAndUnwrapsTheEcho) {
  auto handler = make(tuic_egress(42), 443);
  ASSERT_TRUE(handler);
  std::string data = random_bytes(70000, 9);
  on_strand([&] {
    handler->on_read(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  });
  ASSERT_TRUE(Rig::eventually([&] { return channel_->peer().size() >= data.size(); }));
  EXPECT_EQ(sha256(channel_->peer()), sha256(data));
  on_strand([&] { handler->on_inactive(); });
  ASSERT_EQ(rig_.records().size(), 1u);
  EXPECT_EQ(rig_.records()[0].status, "Closed");
  // Both directions are counted: client bytes up, unwrapped bytes down.
  EXPECT_EQ(rig_.records()[0].bytes_up, data.size());
  EXPECT_EQ(rig_.records()[0].bytes_down, data.size());
  EXPECT_EQ(rig_.traffic_.rx_bytes(), data.size());
}

// A SOCKS5 server that answers "no authentication" (or refuses every
// method) and then echoes.
void socks5_echo(int fd, bool refuse) {
  if (vc::testing::read_n(fd, 3).size() != 3) return;
  if (refuse) {
    vc::testing::send_text(fd, std::string("\x05\xff", 2));
    return;
  }
  vc::testing::send_text(fd, std::string("\x05\x00", 2));
  if (vc::testing::read_n(fd, 10).size() != 10) return;  // CONNECT to an IPv4 address
  vc::testing::send_text(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
}

// A SOCKS5 backend on the rig to a server on loopback `port`, without credentials.
std::shared_ptr<Socks5Backend> socks5_backend_to(Rig& rig, int port) {
  return std::make_shared<Socks5Backend>(
      rig.context(), Socks5Settings{"127.0.0.1", static_cast<std::uint16_t>(port), std::nullopt, std::nullopt});
}

TEST(UpstreamRoadTest, Socks5DialFeedsAnEgressHandlerAndLeavesTheOpenList) {
  Rig rig;
  vc::testing::ScriptedServer server([](int fd) { socks5_echo(fd, false); });
  auto backend = socks5_backend_to(rig, server.port());
  auto channel = std::make_shared<FakeChannel>();
  std::promise<std::shared_ptr<EgressHandler>> attached;
  rig.on_loop([&] {
    backend->relay_upstream(channel, "127.0.0.1", 80, [&](std::shared_ptr<EgressHandler> h) {
      h->added();
      h->on_read(bytes("via the upstream road"));
      attached.set_value(h);
    });
    return 0;
  });
  auto future = attached.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto handler = future.get();
  EXPECT_TRUE(Rig::eventually([&] { return channel->peer() == "via the upstream road"; })) << channel->peer();
  EXPECT_EQ(backend->active_count(), 0u);
  EXPECT_TRUE(rig.has_line("SOCKS5 upstream relay NWConnection ready"));
  EXPECT_TRUE(rig.has_line("NIOSOCKS5EgressHandler added to pipeline"));
}

TEST(UpstreamRoadTest, FailedDialClosesTheChannelAndLowersTheCount) {
  Rig rig;
  vc::testing::ScriptedServer server([](int fd) { socks5_echo(fd, true); });
  auto backend = socks5_backend_to(rig, server.port());
  rig.traffic_.raise_active();
  auto channel = std::make_shared<FakeChannel>();
  rig.on_loop([&] {
    backend->relay_upstream(channel, "127.0.0.1", 80, [](std::shared_ptr<EgressHandler>) { FAIL(); });
    return 0;
  });
  EXPECT_TRUE(Rig::eventually([&] { return channel->closed_.load(); }));
  EXPECT_TRUE(Rig::eventually([&] { return rig.traffic_.active_connections() == 0; }));
  EXPECT_TRUE(rig.has_line("SOCKS5 upstream relay failed: No supported SOCKS5 auth method"));
  EXPECT_EQ(backend->active_count(), 0u);
}

}  // namespace
}  // namespace vc::alt::test
