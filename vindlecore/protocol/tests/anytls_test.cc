// AnyTLS streams and the idle pool over in-memory inner layers, with a test
// clock and the test's own pool.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "protocol/anytls.h"
#include "protocol/anytls_frame.h"
#include "protocol/tests/aimed_layer.h"
#include "testing/layer_echo.h"
#include "testing/memory_layer.h"

namespace {

using vc::anytls::Pool;
using vc::testing::aim_at;
using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint64_t g_now = 1000000;
uint64_t test_clock() { return g_now; }

struct Frame {
  uint8_t command;
  uint32_t sid;
  std::string payload;
};

// Frames the client sent (after the authentication block when `auth`).
std::vector<Frame> frames_of(std::string& raw, bool auth) {
  std::vector<Frame> out;
  size_t at = auth ? 34 : 0;
  while (raw.size() - at >= vc::anytls::kHeader) {
    auto h = vc::anytls::read_header(u8(raw) + at);
    if (raw.size() - at < vc::anytls::kHeader + h.length) break;
    out.push_back({h.command, h.stream_id, raw.substr(at + vc::anytls::kHeader, h.length)});
    at += vc::anytls::kHeader + h.length;
  }
  raw.erase(0, at);
  return out;
}

std::string frame(uint8_t command, uint32_t sid, const std::string& payload = "") {
  std::vector<uint8_t> f;
  vc::anytls::put_frame(command, sid, u8(payload), payload.size(), f);
  return std::string(f.begin(), f.end());
}

struct Conn {
  MemoryLayer* inner = new MemoryLayer();
  bool closed = false;
  Conn() { inner->closed_flag = &closed; }
};

vc_stream_t* open_stream(Pool& pool, Conn& c, const char* pw = "pw") {
  vc_stream_t* s = vc::anytls::open_new(&pool, vc::StreamPtr(c.inner->record()), "srv.test", 443, pw);
  aim_at(s, &vc_anytls_set_target, "example.com", 80);
  return s;
}

TEST(AnyTls, AuthenticationSynTargetAndPshSizes) {
  // The connection outlives the pool: a session the pool still holds closes
  // its layer, which marks the connection closed, as the pool goes.
  Conn c;
  Pool pool(&test_clock);
  vc_stream_t* s = open_stream(pool, c);
  std::string data(40000, 'a');
  ASSERT_EQ(s->write(s, u8(data), data.size()), 40000);
  std::string& sent = c.inner->sent;
  uint8_t hash[32];
  SHA256(reinterpret_cast<const uint8_t*>("pw"), 2, hash);
  ASSERT_GE(sent.size(), 110u);
  EXPECT_EQ(sent.substr(0, 32), std::string(reinterpret_cast<char*>(hash), 32));
  EXPECT_EQ(sent.substr(32, 2), std::string("\0\0", 2));
  auto f = frames_of(sent, true);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].command, vc::anytls::kSettings);
  EXPECT_EQ(f[0].payload, "v=2\nclient=anytls/0.0.12\npadding-md5=75cff2ad89aadf5e257059ee571ebe11");
  EXPECT_EQ(f[1].command, vc::anytls::kSyn);
  EXPECT_EQ(f[1].sid, 1u);
  EXPECT_EQ(f[2].payload, std::string("\x03\x0b" "example.com\x00\x50", 15));
  EXPECT_EQ(f[3].payload.size(), 16384u);
  EXPECT_EQ(f[4].payload.size(), 16384u);
  EXPECT_EQ(f[5].payload.size(), 7232u);
  s->close(s);
  auto fin = frames_of(sent, false);
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].command, vc::anytls::kFin);
  EXPECT_EQ(pool.idle(), 1u);
  pool.drop_all(false);
  EXPECT_TRUE(c.closed);
}

TEST(AnyTls, MebibyteEachWayThroughAnEcho) {
  Conn c;
  Pool pool(&test_clock);
  vc_stream_t* s = open_stream(pool, c);
  std::string up(1 << 20, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(up.data()), up.size());
  bool first = true;
  std::string back = vc::testing::echo_through_layer(s, c.inner, up, {30000, 8000, 20000}, [&](int round) {
    for (Frame& f : frames_of(c.inner->sent, first)) {
      first = false;
      if (f.command != vc::anytls::kPsh || f.payload.size() == 15) continue;  // the target
      c.inner->incoming += frame(vc::anytls::kPsh, f.sid, f.payload);
      if (round % 4 == 0) c.inner->incoming += frame(vc::anytls::kHeartRequest, 0) + frame(vc::anytls::kPsh, 99, "x");
    }
  });
  EXPECT_TRUE(back == up);
  s->close(s);
}

TEST(AnyTls, EndsAndRefusals) {
  struct Case {
    const char* name;
    std::string incoming;
    bool at_end;
    std::string data;
    const char* log;
    bool pooled;  // then: whether close sent a FIN
    bool fin_on_close;
  };
  const Case cases[] = {
      {"server FIN after data", frame(2, 1, "bye") + frame(3, 1), false, "bye", nullptr, true, false},
      {"server closes the connection", "", true, "", nullptr, false, false},
      {"rejected", frame(7, 1, "no such host"), false, "", "[AnyTLS] stream rejected: no such host", true, true},
      {"alert", frame(5, 0, "bad password"), false, "", "[AnyTLS] alert: bad password", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CapturedLog log;
    Conn c;
    Pool pool(&test_clock);
    vc_stream_t* s = open_stream(pool, c);
    ASSERT_EQ(s->start(s), 0);
    frames_of(c.inner->sent, true);
    c.inner->incoming = k.incoming;
    c.inner->at_end = k.at_end;
    std::string got;
    uint8_t buf[64];
    ssize_t n;
    while ((n = s->read(s, buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(got, k.data);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(s->read(s, buf, sizeof buf), -1);
    if (k.log != nullptr) {
      EXPECT_TRUE(log.contains(k.log));
    }
    s->close(s);
    EXPECT_EQ(pool.idle(), k.pooled ? 1u : 0u);
    EXPECT_EQ(c.closed, !k.pooled);
    if (k.pooled) {
      bool fin = false;
      for (const Frame& f : frames_of(c.inner->sent, false)) fin = fin || f.command == vc::anytls::kFin;
      EXPECT_EQ(fin, k.fin_on_close);
    }
  }
}

TEST(AnyTls, IdlePool) {
  struct Case {
    const char* name;
    uint64_t idle_ms;
    std::string arrived;  // while idle
    bool reused;
  };
  const Case cases[] = {
      {"idle 25000 ms", 25000, "", true},
      {"idle 25001 ms", 25001, "", false},
      {"heartbeat while idle", 10, frame(8, 0), true},
      {"settings while idle", 10, frame(10, 0, "x"), true},
      {"PSH while idle", 10, frame(2, 1, "late"), false},
      {"partial frame while idle", 10, frame(8, 0).substr(0, 3), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conn c;
    Pool pool(&test_clock);
    vc_stream_t* s = open_stream(pool, c);
    ASSERT_EQ(s->start(s), 0);
    s->close(s);
    c.inner->sent.clear();
    c.inner->incoming = k.arrived;
    g_now += k.idle_ms;
    uint8_t hash[32];
    SHA256(reinterpret_cast<const uint8_t*>("pw"), 2, hash);
    std::string key = vc::anytls::pool_key("srv.test", 443, hash);
    EXPECT_EQ(pool.has(key), k.idle_ms <= 25000);
    vc_stream_t* again = vc::anytls::open_pooled(pool, "srv.test", 443, "pw");
    EXPECT_EQ(again != nullptr, k.reused);
    EXPECT_EQ(c.closed, !k.reused);
    if (again != nullptr) {
      if (k.arrived == frame(8, 0)) {
        EXPECT_EQ(c.inner->sent, frame(9, 0));
      }
      aim_at(again, &vc_anytls_set_target, "10.0.0.1", 22);
      ASSERT_EQ(again->start(again), 0);
      auto f = frames_of(c.inner->sent, false);
      ASSERT_GE(f.size(), 1u);
      EXPECT_EQ(f.back().sid, 2u);  // no second authentication, the next id
      again->close(again);
    }
  }
  Pool pool(&test_clock);
  EXPECT_EQ(vc::anytls::open_pooled(pool, "srv.test", 443, "other"), nullptr);
}

TEST(AnyTls, PoolLimitsAndNetworkChange) {
  std::vector<Conn> conns(9);
  Pool pool(&test_clock);
  std::vector<vc_stream_t*> streams;
  for (Conn& c : conns) {
    streams.push_back(open_stream(pool, c));
    ASSERT_EQ(streams.back()->start(streams.back()), 0);
  }
  for (vc_stream_t* s : streams) s->close(s);
  EXPECT_EQ(pool.idle(), 8u);
  EXPECT_TRUE(conns[8].closed);  // the ninth
  EXPECT_FALSE(conns[7].closed);

  // Different passwords, different keys.
  uint8_t a[32], b[32];
  SHA256(reinterpret_cast<const uint8_t*>("pw"), 2, a);
  SHA256(reinterpret_cast<const uint8_t*>("pw2"), 3, b);
  EXPECT_NE(vc::anytls::pool_key("srv.test", 443, a), vc::anytls::pool_key("srv.test", 443, b));

  vc_stream_t* busy = vc::anytls::open_pooled(pool, "srv.test", 443, "pw");
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(pool.drop_all(true), 7u);
  busy->close(busy);
  EXPECT_EQ(pool.idle(), 0u);  // not pooled after the network change
  for (Conn& c : conns) EXPECT_TRUE(c.closed);
}

}  // namespace
