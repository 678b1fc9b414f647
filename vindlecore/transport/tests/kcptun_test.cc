// The KCPTUN packet and frame codec, and the layer against an in-test server
// made of the same codec and a KCP engine over an in-memory datagram link.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/datagram_link.h"
#include "testing/log_capture.h"
#include "testing/memory_layer.h"
#include "transport/kcp.h"
#include "transport/kcptun.h"
#include "transport/kcptun_codec.h"

namespace {

using vc::testing::DatagramLink;

namespace kt = vc::kcptun;

TEST(KcptunCodec, FecIdsSkipParityShards) {
  std::vector<uint32_t> ids;
  for (uint64_t c = 0; c < 20; ++c) ids.push_back(kt::fec_id(c, 10, 3));
  std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  EXPECT_EQ(ids, expected);
}

TEST(KcptunCodec, MtuSettings) {
  struct Case {
    int setting, kcp;
  } cases[] = {{1400, 1372}, {2000, 1472}, {0, 1322}, {1350, 1322}, {50, 64}};
  for (const auto& c : cases) EXPECT_EQ(kt::kcp_mtu(c.setting), c.kcp) << c.setting;
}

TEST(KcptunCodec, Modes) {
  struct Case {
    const char* name;
    int nodelay, interval;
  } cases[] = {{"normal", 0, 40}, {"fast", 0, 30}, {"fast2", 1, 20}, {"fast3", 1, 10}, {"turbo", 1, 20}, {"", 1, 20}};
  for (const auto& c : cases) {
    kt::Mode m = kt::mode_for(c.name);
    EXPECT_EQ(m.nodelay, c.nodelay) << c.name;
    EXPECT_EQ(m.interval, c.interval) << c.name;
    EXPECT_EQ(m.resend, 2) << c.name;
    EXPECT_EQ(m.nocwnd, 1) << c.name;
  }
}

TEST(KcptunCodec, SealOpenAndDroppedPackets) {
  AES_KEY key, other;
  ASSERT_TRUE(kt::derive_key("k", key));
  ASSERT_TRUE(kt::derive_key("wrong", other));
  const uint8_t nonce[16] = {1, 2, 3};
  const std::string kcp = "twenty-four bytes of kcp and more";
  uint8_t packet[kt::kHeaderSize + kt::kMaxKcpBytes];
  size_t n = kt::seal(key, nonce, 13, reinterpret_cast<const uint8_t*>(kcp.data()), kcp.size(), packet);
  ASSERT_EQ(n, kt::kHeaderSize + kcp.size());
  EXPECT_EQ(kt::seal(key, nonce, 0, packet, 0, packet), 0u);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const AES_KEY* key;
    bool opens;
  } cases[] = {
      {"intact", [](std::string&) {}, &key, true},
      {"another key", [](std::string&) {}, &other, false},
      {"flipped byte", [](std::string& d) { d[40] ^= 1; }, &key, false},
      {"short", [](std::string& d) { d.resize(27); }, &key, false},
  };
  for (const auto& c : cases) {
    std::string d(reinterpret_cast<char*>(packet), n);
    c.damage(d);
    const uint8_t* body = nullptr;
    size_t len = 0;
    bool ok = kt::open(*c.key, reinterpret_cast<uint8_t*>(d.data()), d.size(), &body, &len);
    EXPECT_EQ(ok, c.opens) << c.name;
    if (ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), len), kcp) << c.name;
    }
  }
}

TEST(KcptunCodec, SmuxFrames) {
  uint8_t h[8];
  kt::smux_header(kt::kPsh, 5, 1, h);
  std::string frame(reinterpret_cast<char*>(h), 8);
  frame += "hello";
  kt::SmuxFrame f{};
  for (size_t cut = 0; cut < frame.size(); ++cut)
    EXPECT_EQ(kt::smux_read(reinterpret_cast<const uint8_t*>(frame.data()), cut, f), kt::kSmuxIncomplete) << cut;
  ASSERT_EQ(kt::smux_read(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), f), 13);
  EXPECT_EQ(f.command, kt::kPsh);
  EXPECT_EQ(f.stream_id, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.payload), f.length), "hello");
  frame[0] = 1;
  EXPECT_EQ(kt::smux_read(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), f), kt::kSmuxBadVersion);
}

uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

// The far end: opens the client's packets, runs its own KCP and reads the
// smux frames; answers with frames of its own.
struct Server {
  AES_KEY key;
  vc_kcp_t* kcp = nullptr;
  DatagramLink* link = nullptr;
  std::string stream;  // the client's KCP byte stream
  uint64_t sent = 0;
  ~Server() {
    if (kcp != nullptr) vc_kcp_release(kcp);
  }
  static int out(const char* d, int n, vc_kcp_t*, void* user) {
    auto* s = static_cast<Server*>(user);
    uint8_t p[kt::kHeaderSize + kt::kMaxKcpBytes];
    uint8_t nonce[16] = {};
    size_t m = kt::seal(s->key, nonce, kt::fec_id(s->sent++, 10, 3), reinterpret_cast<const uint8_t*>(d),
                        static_cast<size_t>(n), p);
    s->link->incoming.emplace_back(reinterpret_cast<char*>(p), m);
    return 0;
  }
  void pump() {
    while (!link->sent.empty()) {
      std::string d = std::move(link->sent.front());
      link->sent.pop_front();
      const uint8_t* body = nullptr;
      size_t len = 0;
      ASSERT_TRUE(kt::open(key, reinterpret_cast<uint8_t*>(d.data()), d.size(), &body, &len));
      if (kcp == nullptr) {
        kcp = vc_kcp_create(vc_kcp_get_conv(body), this);
        vc_kcp_set_output(kcp, &Server::out);
        vc_kcp_nodelay(kcp, 1, 10, 2, 1);
        vc_kcp_wndsize(kcp, 1024, 1024);
        kcp->stream = 1;
        vc_kcp_set_mtu(kcp, 1322);
      }
      vc_kcp_input(kcp, reinterpret_cast<const char*>(body), static_cast<long>(len));
    }
    if (kcp == nullptr) return;
    vc_kcp_update(kcp, static_cast<uint32_t>(g_now));
    char buf[4096];
    int n;
    while ((n = vc_kcp_recv(kcp, buf, sizeof buf)) > 0) stream.append(buf, static_cast<size_t>(n));
  }
  void send_frame(uint8_t cmd, const std::string& payload) {
    uint8_t h[8];
    kt::smux_header(cmd, static_cast<uint16_t>(payload.size()), 1, h);
    std::string f(reinterpret_cast<char*>(h), 8);
    f += payload;
    vc_kcp_send(kcp, f.data(), static_cast<int>(f.size()));
  }
  // The frames seen so far as (command, payload length).
  std::vector<std::pair<int, size_t>> frames() const {
    std::vector<std::pair<int, size_t>> out;
    size_t at = 0;
    kt::SmuxFrame f{};
    long used;
    while ((used = kt::smux_read(reinterpret_cast<const uint8_t*>(stream.data()) + at, stream.size() - at, f)) > 0) {
      out.emplace_back(f.command, f.length);
      at += static_cast<size_t>(used);
    }
    return out;
  }
};

class KcptunLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    link_ = new DatagramLink();
    vc_kcptun_settings_t s{"k", "aes", "fast3", 1350, 0, 0, 10, 3, &fake_now};
    stream_ = vc_kcptun_new(link_->record(), &s);
    ASSERT_NE(stream_, nullptr);
    kt::derive_key("k", server_.key);
    server_.link = link_;
  }
  void TearDown() override {
    if (stream_ != nullptr) stream_->close(stream_);
  }
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      g_now += 10;
      stream_->poll(stream_);
      server_.pump();
    }
  }
  DatagramLink* link_ = nullptr;
  vc_stream_t* stream_ = nullptr;
  Server server_;
};

TEST_F(KcptunLayerTest, FirstWriteSendsSynThenDataFrames) {
  ASSERT_EQ(stream_->write(stream_, reinterpret_cast<const uint8_t*>("hello"), 5), 5);
  std::string big(100000, 'b');
  ASSERT_EQ(stream_->write(stream_, reinterpret_cast<const uint8_t*>(big.data()), big.size()), 100000);
  run(20);
  std::vector<std::pair<int, size_t>> expected = {
      {kt::kSyn, 0}, {kt::kPsh, 5}, {kt::kPsh, 32768}, {kt::kPsh, 32768}, {kt::kPsh, 32768}, {kt::kPsh, 1696}};
  auto frames = server_.frames();
  // A keepalive may follow; the data frames come first.
  ASSERT_GE(frames.size(), expected.size());
  frames.resize(expected.size());
  EXPECT_EQ(frames, expected);
}

TEST_F(KcptunLayerTest, DataThenFinEndsReads) {
  stream_->write(stream_, reinterpret_cast<const uint8_t*>("x"), 1);
  run(3);
  server_.send_frame(kt::kPsh, "answer");
  server_.send_frame(kt::kFin, "");
  run(3);
  uint8_t buf[64];
  ASSERT_EQ(stream_->read(stream_, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "answer");
  EXPECT_EQ(stream_->read(stream_, buf, sizeof buf), VC_IO_FAILED);
}

// The flush answer counts bytes, and writes stop above twice the send window.
TEST_F(KcptunLayerTest, BackPressureInBytes) {
  std::string chunk(32768, 'c');
  size_t taken = 0;
  ssize_t n;
  while ((n = stream_->write(stream_, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size())) > 0)
    taken += static_cast<size_t>(n);
  EXPECT_EQ(n, 0);
  EXPECT_GT(taken, 2u * 1024 * 1200);  // about twice the send window of segments
  EXPECT_LT(taken, 3u * 1024 * 1298);
  EXPECT_GT(static_cast<uint32_t>(stream_->flush(stream_)), static_cast<uint32_t>(VC_FLUSH_HIGH_MARK));
}

// Data beyond the reader's buffers stays in KCP instead of being dropped.
TEST_F(KcptunLayerTest, FullBuffersHoldDataBackWithoutLoss) {
  stream_->write(stream_, reinterpret_cast<const uint8_t*>("x"), 1);
  run(3);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    std::string payload(30000, static_cast<char>('a' + i % 26));
    server_.send_frame(kt::kPsh, payload);
    expected += payload;
  }
  run(50);  // nobody reads meanwhile
  std::string got;
  uint8_t buf[8192];
  for (int i = 0; i < 2000 && got.size() < expected.size(); ++i) {
    ssize_t r = stream_->read(stream_, buf, sizeof buf);
    if (r > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
    else run(1);
  }
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// A server that does not speak smux v2 without compression either answers
// with something else or drops the session in silence; both end the tunnel
// with the server options to set. A keep-alive is an answer.
TEST_F(KcptunLayerTest, AFirstReplyThatIsNotSmuxV2EndsTheTunnelNamingTheServerOptions) {
  struct Case {
    const char* name;
    std::string reply;       // raw bytes the server sends at once; empty: nothing
    uint64_t wait_ms;        // then the time that passes
    const char* log;         // null: the tunnel stays up
  } cases[] = {
      {"smux v1", std::string("\x01\x03\x00\x00\x00\x00\x00\x00", 8), 100,
       "the server's first reply is smux v1; this client speaks smux v2 only: start kcptun-server with --smuxver 2"},
      {"compressed", std::string("\xff\x06\x00\x00sNaPpY", 10), 100,
       "the server's first reply is not an smux v2 frame (first byte 0xff); it may compress: start kcptun-server "
       "with --nocomp --smuxver 2"},
      {"silence", "", kt::kFirstReplyMs + 1000,
       "no smux frame from the server in 25 s: a server that compresses or speaks smux v1 drops this client's "
       "sessions; start kcptun-server with --nocomp --smuxver 2"},
      {"keep-alive", std::string("\x02\x03\x00\x00\x00\x00\x00\x00", 8), kt::kFirstReplyMs + 1000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh tunnel and far end per case
    if (server_.kcp != nullptr) vc_kcp_release(server_.kcp);
    server_.kcp = nullptr;
    server_.stream.clear();
    SetUp();
    vc::testing::CapturedLog log;
    ASSERT_EQ(stream_->write(stream_, reinterpret_cast<const uint8_t*>("x"), 1), 1);
    run(3);
    if (!c.reply.empty()) vc_kcp_send(server_.kcp, c.reply.data(), static_cast<int>(c.reply.size()));
    uint8_t buf[64];
    ssize_t r = 0;
    for (uint64_t waited = 0; waited < c.wait_ms && r >= 0; waited += 500) {
      run(50);  // 500 ms
      r = stream_->read(stream_, buf, sizeof buf);
    }
    EXPECT_EQ(r, c.log != nullptr ? VC_IO_FAILED : 0);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log));
    } else {
      EXPECT_EQ(log.count_containing("[KCPTUN] error"), 0u);
    }
  }
}

TEST(KcptunLayer, ServerOptionsTheTransportCannotSpeakAreNamed) {
  struct Case {
    int nocomp, smuxver;
    const char* log;  // null: accepted
  } cases[] = {
      {1, 0, nullptr},
      {1, 2, nullptr},
      {0, 0, "the plugin options lack nocomp"},
      {0, 2, "start it with --nocomp --smuxver 2 and add nocomp to the plugin options"},
      {1, 1, "smuxver 1 in the plugin options: this client speaks smux v2 only"},
  };
  for (const Case& c : cases) {
    vc::testing::CapturedLog log;
    EXPECT_EQ(kt::server_options_supported(c.nocomp, c.smuxver), c.log == nullptr) << c.nocomp << "/" << c.smuxver;
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
  }
}

TEST(KcptunLayer, OtherCryptIsRefusedByName) {
  vc::testing::CapturedLog log;
  DatagramLink link;
  vc_kcptun_settings_t s{"k", "salsa20", "fast2", 1350, 1024, 1024, 10, 3};
  EXPECT_EQ(vc_kcptun_new(link.record(), &s), nullptr);
  EXPECT_TRUE(log.contains("crypt method 'salsa20' is not supported"));
}

}  // namespace
