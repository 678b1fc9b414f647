// Two tunnels talking to each other on a fake clock: handshake, data,
// replay window, queue, timers, cookies and the rate limiter.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "vpn/wireguard/wg_crypto.h"
#include "vpn/wireguard/wg_tunnel.h"
#include "vpn/wireguard/wireguard.h"

namespace vc::wg {
namespace {

constexpr uint64_t kS = 1000000000ull;

class FakeClock final : public Clock {
 public:
  uint64_t mono_ns() const override { return mono; }
  uint64_t wall_ns() const override { return 1700000000ull * kS + mono; }
  uint64_t mono = 1000 * kS;
};

// Whether the tunnel refused the packet with this code.
::testing::AssertionResult refused_with(const Result& r, size_t code) {
  if (r.op == kOpError && r.size == code) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "op " << r.op << " size " << r.size << ", not error " << code;
}

std::vector<uint8_t> ipv4_packet(size_t len, uint8_t fill = 0xab) {
  std::vector<uint8_t> p(len, fill);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(len >> 8);
  p[3] = static_cast<uint8_t>(len);
  return p;
}

struct Pair {
  FakeClock clock;
  uint8_t a_priv[32], b_priv[32], a_pub[32], b_pub[32];
  std::unique_ptr<Tunnel> a, b;
  std::vector<uint8_t> buf = std::vector<uint8_t>(65600);
  std::vector<uint8_t> buf2 = std::vector<uint8_t>(65600);

  explicit Pair(const uint8_t* psk_a = nullptr, const uint8_t* psk_b = nullptr, uint16_t keepalive = 0) {
    random_bytes(a_priv, 32);
    random_bytes(b_priv, 32);
    x25519_base(a_pub, a_priv);
    x25519_base(b_pub, b_priv);
    a = std::make_unique<Tunnel>(a_priv, b_pub, psk_a, keepalive, 0, clock);
    b = std::make_unique<Tunnel>(b_priv, a_pub, psk_b, 0, 0, clock);
  }
  Result to_b(const uint8_t* d, size_t n) { return b->decapsulate(nullptr, d, n, buf2.data(), buf2.size()); }
  Result to_a(const uint8_t* d, size_t n) { return a->decapsulate(nullptr, d, n, buf2.data(), buf2.size()); }
  // A initiates; returns true when both sides hold a session.
  bool handshake() {
    Result r = a->format_handshake_initiation(buf.data(), buf.size(), false);
    if (r.op != kOpSend || r.size != kInitiationLen) return false;
    Result resp = to_b(buf.data(), r.size);
    if (resp.op != kOpSend || resp.size != kResponseLen) return false;
    std::vector<uint8_t> m = answer(resp.size);
    Result ka = to_a(m.data(), m.size());
    if (ka.op != kOpSend || ka.size != kDataOverhead) return false;
    std::vector<uint8_t> k = answer(ka.size);
    return to_b(k.data(), k.size()).op == kOpDone;
  }
  // A's handshake initiation (`force`: also while one is in flight), as sent.
  std::vector<uint8_t> initiation(bool force) {
    Result r = a->format_handshake_initiation(buf.data(), buf.size(), force);
    return {buf.begin(), buf.begin() + static_cast<long>(r.size)};
  }
  // The first `n` bytes of the last to_a/to_b answer.
  std::vector<uint8_t> answer(size_t n) const { return {buf2.begin(), buf2.begin() + static_cast<long>(n)}; }
  void tick(uint64_t seconds_ms_step, int times) {
    for (int i = 0; i < times; ++i) {
      clock.mono += seconds_ms_step;
      a->update_timers(buf.data(), buf.size());
      b->update_timers(buf.data(), buf.size());
    }
  }
};

TEST(WgTunnel, HandshakeThenDataBothWays) {
  Pair p;
  ASSERT_TRUE(p.handshake());
  auto pkt = ipv4_packet(1400);
  Result r = p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size());
  ASSERT_EQ(r.op, kOpSend);
  EXPECT_EQ(r.size, pkt.size() + 32);
  Result in = p.to_b(p.buf.data(), r.size);
  ASSERT_EQ(in.op, kOpInnerV4);
  ASSERT_EQ(in.size, pkt.size());
  EXPECT_EQ(memcmp(p.buf2.data(), pkt.data(), pkt.size()), 0);
  r = p.b->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size());
  ASSERT_EQ(r.op, kOpSend);
  EXPECT_EQ(p.to_a(p.buf.data(), r.size).op, kOpInnerV4);
  EXPECT_GE(p.a->stats().seconds_since_handshake, 0);
  EXPECT_EQ(p.a->stats().tx_bytes, 1400u);
  EXPECT_EQ(p.a->stats().rx_bytes, 1400u);
}

TEST(WgTunnel, PresharedKeyMismatchGivesNoSession) {
  uint8_t k1[32], k2[32];
  memset(k1, 1, 32);
  memset(k2, 2, 32);
  Pair p(k1, k2);
  Result r = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), false);
  Result resp = p.to_b(p.buf.data(), r.size);
  ASSERT_EQ(resp.op, kOpSend);  // the initiation itself carries no proof of the key
  std::vector<uint8_t> m = p.answer(92);
  Result fin = p.to_a(m.data(), m.size());
  EXPECT_TRUE(refused_with(fin, kDecryptFailed));
  EXPECT_EQ(p.a->stats().seconds_since_handshake, -1);
}

TEST(WgTunnel, WrongPeerKeyIsRefused) {
  Pair p;
  uint8_t other[32], other_pub[32];
  random_bytes(other, 32);
  x25519_base(other_pub, other);
  // B expects A's key but a third party with B's public key initiates.
  Tunnel stranger(other, p.b_pub, nullptr, 0, 0, p.clock);
  Result r = stranger.format_handshake_initiation(p.buf.data(), p.buf.size(), false);
  Result resp = p.to_b(p.buf.data(), r.size);
  EXPECT_TRUE(refused_with(resp, kPeerKeyMismatch));
}

TEST(WgTunnel, ReplayedInitiationRefused) {
  Pair p;
  std::vector<uint8_t> init = p.initiation(false);
  EXPECT_EQ(p.to_b(init.data(), init.size()).op, kOpSend);
  Result again = p.to_b(init.data(), init.size());
  EXPECT_TRUE(refused_with(again, kTimestampNotNewer));
}

TEST(WgTunnel, ResponseToOlderInitiationCompletes) {
  Pair p;
  std::vector<uint8_t> first = p.initiation(false);
  p.clock.mono += 1000;
  Result r2 = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
  ASSERT_EQ(r2.op, kOpSend);
  EXPECT_EQ((first[4] + 1) & 0xff, p.buf[4]);  // the next index, low byte only
  EXPECT_EQ(memcmp(first.data() + 5, p.buf.data() + 5, 3), 0);
  Result resp = p.to_b(first.data(), first.size());
  std::vector<uint8_t> m = p.answer(resp.size);
  EXPECT_EQ(p.to_a(m.data(), m.size()).op, kOpSend);
  // Replaying the same response now matches nothing.
  Result again = p.to_a(m.data(), m.size());
  EXPECT_TRUE(refused_with(again, kNotExpected));
}

TEST(WgTunnel, AesSessionsPadAndMismatchFails) {
  Pair p;
  p.a->set_aes128gcm(true);
  p.b->set_aes128gcm(true);
  ASSERT_TRUE(p.handshake());
  uint8_t one[1] = {0x45};
  EXPECT_EQ(p.a->encapsulate(one, 1, p.buf.data(), p.buf.size()).size, 48u);
  auto pkt = ipv4_packet(21);
  Result r = p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size());
  EXPECT_EQ(r.size, 32u + 32u);
  Result in = p.to_b(p.buf.data(), r.size);
  EXPECT_EQ(in.op, kOpInnerV4);
  EXPECT_EQ(in.size, 21u);  // padding cut off by the IPv4 length
  // Exactly packet + 32 of room: no padding.
  r = p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), pkt.size() + 32);
  EXPECT_EQ(r.size, pkt.size() + 32);

  // Peers with different cipher settings: the handshake completes, data does not open.
  Pair q;
  q.a->set_aes128gcm(true);
  EXPECT_FALSE(q.handshake());
  auto pk = ipv4_packet(40);
  Result s = q.a->encapsulate(pk.data(), pk.size(), q.buf.data(), q.buf.size());
  ASSERT_EQ(s.op, kOpSend);
  Result o = q.to_b(q.buf.data(), s.size);
  EXPECT_TRUE(refused_with(o, kDecryptFailed));
}

TEST(WgTunnel, ReplayWindowTable) {
  struct Step {
    uint64_t counter;
    uint32_t expect;
  };
  const Step steps[] = {
      {0, 0}, {2, 0}, {1, 0}, {1, kCounterRepeated}, {2000, 0}, {2000 - 1023, 0}, {2000 - 1023, kCounterRepeated},
      {2000 - 1024, kCounterRejected}, {9000, 0}, {9000 - 5, 0},
  };
  ReplayWindow w;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.counter);
    uint32_t e = w.precheck(s.counter);
    if (e == 0) e = w.update(s.counter);
    EXPECT_EQ(e, s.expect);
  }
  EXPECT_EQ(w.next, 9001u);
  EXPECT_EQ(w.accepted, 7u);
}

TEST(WgTunnel, QueueBeforeSessionDrainsInOrder) {
  Pair p;
  int initiations = 0, done = 0;
  for (int i = 0; i < 300; ++i) {
    auto pkt = ipv4_packet(20 + static_cast<size_t>(i % 200), static_cast<uint8_t>(i));
    Result r = p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size());
    if (r.op == kOpSend) ++initiations;
    if (r.op == kOpDone) ++done;
  }
  EXPECT_EQ(initiations, 1);
  EXPECT_EQ(done, 299);
  EXPECT_EQ(p.a->queued(), 256u);
  // Complete the handshake from the initiation just written.
  Result init = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
  Result resp = p.to_b(p.buf.data(), init.size);
  std::vector<uint8_t> m = p.answer(resp.size);
  ASSERT_EQ(p.to_a(m.data(), m.size()).op, kOpSend);
  int delivered = 0;
  for (;;) {
    Result f = p.a->decapsulate(nullptr, nullptr, 0, p.buf.data(), p.buf.size());
    if (f.op != kOpSend) break;
    Result in = p.to_b(p.buf.data(), f.size);
    ASSERT_EQ(in.op, kOpInnerV4);
    EXPECT_EQ(p.buf2[4], static_cast<uint8_t>(delivered));
    ++delivered;
  }
  EXPECT_EQ(delivered, 256);
}

TEST(WgTunnel, MalformedInnerAndDatagrams) {
  Pair p;
  ASSERT_TRUE(p.handshake());
  auto pkt = ipv4_packet(60);
  pkt[2] = 0;
  pkt[3] = 61;  // claims one byte more than it has
  Result r = p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size());
  Result in = p.to_b(p.buf.data(), r.size);
  EXPECT_TRUE(refused_with(in, kMalformed));
  struct Case {
    const char* name;
    uint8_t type;
    size_t len;
    uint32_t code;
  };
  const Case cases[] = {
      {"3 bytes", 1, 3, kMalformed},      {"initiation 149", 1, 149, kMalformed},
      {"response 91", 2, 91, kMalformed}, {"data 31", 4, 31, kMalformed},
      {"type 5", 5, 64, kMalformed},      {"initiation bad mac1", 1, 148, kMac1Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d(c.len, 0);
    if (c.len > 0) d[0] = c.type;
    uint64_t before = p.b->limiter().count();
    Result res = p.to_b(d.data(), d.size());
    EXPECT_TRUE(refused_with(res, c.code));
    EXPECT_EQ(p.b->limiter().count(), before);
  }
}

TEST(WgTunnel, UnansweredInitiationRetriesEveryFiveSecondsThenExpires) {
  Pair p;
  auto pkt = ipv4_packet(40);
  ASSERT_EQ(p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size()).op, kOpSend);
  std::vector<uint64_t> sent_at;
  uint32_t last_index = p.buf[4];
  bool expired = false;
  for (int i = 1; i <= 400 && !expired; ++i) {
    p.clock.mono += 250000000ull;
    Result r = p.a->update_timers(p.buf.data(), p.buf.size());
    if (r.op == kOpSend) {
      EXPECT_EQ(r.size, kInitiationLen);
      EXPECT_NE(p.buf[4], last_index);
      last_index = p.buf[4];
      sent_at.push_back(static_cast<uint64_t>(i) * 250);
    }
    if (r.op == kOpError) {
      EXPECT_EQ(r.size, kTunnelExpired);
      EXPECT_EQ(i * 250, 90000);
      expired = true;
    }
  }
  EXPECT_TRUE(expired);
  ASSERT_FALSE(sent_at.empty());
  EXPECT_EQ(sent_at[0], 5000u);
  for (size_t i = 1; i < sent_at.size(); ++i) EXPECT_EQ(sent_at[i] - sent_at[i - 1], 5000u);
  EXPECT_EQ(p.a->queued(), 0u);
  // An expired tunnel answers ticks with the error and comes back on a write.
  EXPECT_EQ(p.a->update_timers(p.buf.data(), p.buf.size()).op, kOpError);
  EXPECT_EQ(p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size()).op, kOpSend);
}

TEST(WgTunnel, KeepaliveTimersTable) {
  // One keepalive 10 s after data arrived and nothing was sent.
  Pair p;
  ASSERT_TRUE(p.handshake());
  auto pkt = ipv4_packet(40);
  p.tick(250000000ull, 1);
  Result r = p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size());
  ASSERT_EQ(p.to_b(p.buf.data(), r.size).op, kOpInnerV4);
  int keepalives = 0;
  for (int i = 0; i < 160; ++i) {  // 40 s
    p.clock.mono += 250000000ull;
    Result t = p.b->update_timers(p.buf.data(), p.buf.size());
    if (t.op == kOpSend) {
      EXPECT_EQ(t.size, kDataOverhead);
      ++keepalives;
    }
  }
  EXPECT_EQ(keepalives, 1);

  // Persistent keepalive of 25 s on an idle tunnel.
  Pair q(nullptr, nullptr, 25);
  ASSERT_TRUE(q.handshake());
  int persistent = 0;
  for (int i = 0; i < 400; ++i) {  // 100 s
    q.clock.mono += 250000000ull;
    Result t = q.a->update_timers(q.buf.data(), q.buf.size());
    if (t.op == kOpSend && t.size == kDataOverhead) ++persistent;
  }
  EXPECT_EQ(persistent, 4);
}

TEST(WgTunnel, SessionRemovedAfterRejectTime) {
  Pair p;
  ASSERT_TRUE(p.handshake());
  p.tick(1 * kS, 181);
  auto pkt = ipv4_packet(40);
  Result r = p.a->encapsulate(pkt.data(), pkt.size(), p.buf.data(), p.buf.size());
  EXPECT_EQ(r.op, kOpSend);
  EXPECT_EQ(r.size, kInitiationLen);  // no session any more: queued, new handshake
}

TEST(WgTunnel, CookieReplyUnderLoad) {
  // B's limiter sees a source address: past the limit it answers with a
  // cookie reply; A takes the cookie and its next initiation passes.
  Pair p;
  uint8_t source[16] = {10, 99, 0, 2};
  Result last{};
  for (int i = 0; i < 10; ++i) {
    p.clock.mono += 1000;
    Result r = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
    last = p.b->decapsulate(source, p.buf.data(), r.size, p.buf2.data(), p.buf2.size());
    ASSERT_EQ(last.op, kOpSend);
    ASSERT_EQ(last.size, kResponseLen);
  }
  p.clock.mono += 1000;
  Result r = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
  uint32_t sender;
  memcpy(&sender, p.buf.data() + 4, 4);
  Result cookie = p.b->decapsulate(source, p.buf.data(), r.size, p.buf2.data(), p.buf2.size());
  ASSERT_EQ(cookie.op, kOpSend);
  ASSERT_EQ(cookie.size, kCookieReplyLen);
  EXPECT_EQ(p.buf2[0], 3);
  EXPECT_EQ(memcmp(p.buf2.data() + 4, &sender, 4), 0);
  std::vector<uint8_t> reply = p.answer(64);
  // Without a source address the same overload is refused.
  Result refused = p.b->decapsulate(nullptr, p.buf.data(), r.size, p.buf2.data(), p.buf2.size());
  EXPECT_EQ(refused.size, kRateLimited);
  EXPECT_EQ(p.to_a(reply.data(), reply.size()).op, kOpDone);
  // A second reply for the same message decrypts too, a tampered one does not.
  reply[40] ^= 1;
  EXPECT_EQ(p.to_a(reply.data(), reply.size()).size, kDecryptFailed);
  p.clock.mono += 1000;
  Result again = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
  bool mac2_set = false;
  for (int i = 132; i < 148; ++i) mac2_set = mac2_set || p.buf[static_cast<size_t>(i)] != 0;
  EXPECT_TRUE(mac2_set);
  Result ok = p.b->decapsulate(source, p.buf.data(), again.size, p.buf2.data(), p.buf2.size());
  EXPECT_EQ(ok.op, kOpSend);
  EXPECT_EQ(ok.size, kResponseLen);
  std::vector<uint8_t> resp = p.answer(92);
  ASSERT_EQ(p.to_a(resp.data(), resp.size()).op, kOpSend);
  // The cookie is dropped 120 s after it arrived.
  p.tick(1 * kS, 121);
  Result late = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
  bool zero = true;
  for (int i = 132; i < 148; ++i) zero = zero && p.buf[static_cast<size_t>(i)] == 0;
  EXPECT_EQ(late.op, kOpSend);
  EXPECT_TRUE(zero);
}

TEST(WgTunnel, CookieReplyErrors) {
  Pair p;
  uint8_t reply[64] = {3};
  EXPECT_EQ(p.to_a(reply, 64).size, kNotExpected);  // nothing sent yet
  p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), false);
  reply[4] = static_cast<uint8_t>(p.buf[4] - 1);
  EXPECT_EQ(p.to_a(reply, 64).size, kIndexMismatch);
}

TEST(WgTunnel, LimiterResetsOnTickAfterOneSecond) {
  Pair p;
  for (int i = 0; i < 10; ++i) {
    p.clock.mono += 1000;
    Result r = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
    ASSERT_EQ(p.to_b(p.buf.data(), r.size).op, kOpSend);
  }
  Result r = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
  EXPECT_EQ(p.to_b(p.buf.data(), r.size).size, kRateLimited);
  p.clock.mono += kS;
  p.b->update_timers(p.buf2.data(), p.buf2.size());
  r = p.a->format_handshake_initiation(p.buf.data(), p.buf.size(), true);
  EXPECT_EQ(p.to_b(p.buf.data(), r.size).op, kOpSend);
}

TEST(WgTunnelApi, BadKeyTextsGiveNoTunnel) {
  const char* good = "YNDo7tjkmKEtwTAhaSfRtVgCyGIoSzgTg6KJI/8VmkY=";
  EXPECT_EQ(new_tunnel("short", good, nullptr, 0, 0), nullptr);
  EXPECT_EQ(new_tunnel(good, good, "", 0, 0), nullptr);  // empty PSK is not "none"
  wireguard_tunnel* t = new_tunnel(good, good, nullptr, 0, 0);
  ASSERT_NE(t, nullptr);
  tunnel_stats s = wireguard_stats(t);
  EXPECT_EQ(s.seconds_since_handshake, -1);
  EXPECT_EQ(s.rtt_ms, -1);
  EXPECT_EQ(s.loss, 0.0f);
  EXPECT_EQ(wireguard_set_cipher(nullptr, 1), -1);
  EXPECT_EQ(wireguard_set_cipher(t, 1), 0);
  uint8_t small[100];
  tunnel_result r = wireguard_force_handshake(t, small, sizeof small);
  EXPECT_EQ(r.op, uint32_t{TUNNEL_ERROR});
  EXPECT_EQ(r.size, 0u);
  tunnel_free(t);
}

void keep_line(void* ud, int32_t, const char* line) { static_cast<std::vector<std::string>*>(ud)->emplace_back(line); }

// The events reach the log of the engine whose loop runs the tunnel (the
// calling thread's sink), and no other.
TEST(WgTunnelApi, EventsGoToTheThreadsEngineLog) {
  std::vector<std::string> lines, process_lines;
  LogSink engine_log;
  engine_log.threshold.store(VC_LOG_TRACE);
  engine_log.ud.store(&lines);
  engine_log.cb.store(&keep_line);
  LogSink other_log;
  other_log.set(&keep_line, &process_lines);
  bool shook = false;
  {
    LogScope elsewhere(&other_log);
    LogScope named(&engine_log);
    Pair p;
    shook = p.handshake();
  }
  ASSERT_TRUE(shook);
  EXPECT_TRUE(process_lines.empty());
  bool initiation = false, response = false;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.rfind("[WG] ", 0), 0u) << l;
    initiation = initiation || l == "[WG] Sending handshake_initiation";
    response = response || l.find("[WG] Received handshake_response local_idx=") == 0;
  }
  EXPECT_TRUE(initiation);
  EXPECT_TRUE(response);
}

}  // namespace
}  // namespace vc::wg
