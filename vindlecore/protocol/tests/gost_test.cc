// The gost relay layer over an in-memory inner layer.
#include <gtest/gtest.h>

#include <string>

#include "protocol/gost.h"
#include "protocol/tests/aimed_layer.h"
#include "testing/framed_peer.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::aim_at;
using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct Fixture : vc::testing::LayerUnderTest {
  Fixture(const char* host, uint16_t port, bool datagram, const char* user = nullptr, const char* pw = nullptr) {
    layer = vc_gost_new(inner->record(), user, pw);
    aim(&vc_gost_set_target, host, port, datagram);
  }
};

const std::string kAccepted("\x01\x00\x00\x00", 4);

TEST(Gost, RelayRequests) {
  struct Case {
    const char* name;
    const char* host;
    bool udp;
    const char* user;
    const char* password;
    std::string want;
  };
  const std::string addr4("\x02\x00\x07\x01\x7f\x00\x00\x01\x00\x50", 10);
  const Case cases[] = {
      {"no credentials", "127.0.0.1", false, nullptr, nullptr, std::string("\x01\x00\x00\x0a", 4) + addr4},
      {"only a user", "127.0.0.1", false, "u", nullptr, std::string("\x01\x00\x00\x0a", 4) + addr4},
      {"only a password", "127.0.0.1", false, "", "p", std::string("\x01\x00\x00\x0a", 4) + addr4},
      {"user and password", "127.0.0.1", false, "ab", "xyz",
       std::string("\x01\x00\x00\x14\x01\x00\x07\x02" "ab\x03xyz", 14) + addr4},
      {"udp flag", "127.0.0.1", true, nullptr, nullptr, std::string("\x01\x80\x00\x0a", 4) + addr4},
      {"name", "ex.com", false, nullptr, nullptr,
       std::string("\x01\x00\x00\x0d\x02\x00\x0a\x03\x06" "ex.com\x00\x50", 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.host, 80, c.udp, c.user, c.password);
    ASSERT_EQ(f.layer->start(f.layer), 0);
    EXPECT_EQ(f.inner->sent, c.want);
  }
  CapturedLog log;
  Fixture zero("127.0.0.1", 0, false);
  EXPECT_EQ(zero.layer->start(zero.layer), -1);
  EXPECT_TRUE(log.contains("[gost] error: invalid destination header"));
}

// Each credential rides after a one-byte length within the request's
// bound: up to kMaxCredential bytes go whole, longer ones are refused when
// the layer is made (never cut), naming which one.
TEST(Gost, CredentialsUpToTheLimitGoWholeLongerOnesAreRefused) {
  const size_t limit = vc::gost::kMaxCredential;
  struct {
    const char* name;
    size_t user_length;
    size_t password_length;
    const char* log;  // null: accepted
  } cases[] = {
      {"both at the limit", limit, limit, nullptr},
      {"username over", limit + 1, 4, "[gost] error: the username is 128 bytes"},
      {"password over", 4, 300, "[gost] error: the password is 300 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    const std::string user(c.user_length, 'u'), password(c.password_length, 'p');
    MemoryLayer* inner = new MemoryLayer();
    vc_stream_t* layer = vc_gost_new(inner->record(), user.c_str(), password.c_str());
    if (c.log != nullptr) {
      EXPECT_EQ(layer, nullptr);
      EXPECT_TRUE(log.contains(c.log));
      delete inner;
      continue;
    }
    ASSERT_NE(layer, nullptr);
    aim_at(layer, &vc_gost_set_target, "127.0.0.1", 80);
    ASSERT_EQ(layer->start(layer), 0);
    const std::string credentials = std::string(1, static_cast<char>(limit)) + user +
                                    std::string(1, static_cast<char>(limit)) + password;
    EXPECT_NE(inner->sent.find(credentials), std::string::npos);
    layer->close(layer);
  }
}

TEST(Gost, ResponsesTable) {
  struct Case {
    const char* name;
    std::string response;
    ssize_t first_read;
    const char* log;
  };
  const Case cases[] = {
      {"accepted, then data", kAccepted + "hello", 5, nullptr},
      {"rejected", std::string("\x01\x01\x00\x00", 4), -6, "[gost] relay rejected: status=1"},
      {"bad version", std::string("\x02\x00\x00\x00", 4), -6, "[gost] error: bad response version 2"},
      {"incomplete", std::string("\x01\x00", 2), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Fixture f("127.0.0.1", 80, false);
    ASSERT_EQ(f.layer->start(f.layer), 0);
    f.inner->incoming = c.response;
    f.inner->read_step = 1;
    uint8_t buf[64];
    ssize_t n = 0;
    for (int i = 0; i < 20 && n == 0 && !f.inner->incoming.empty(); ++i) n = f.layer->read(f.layer, buf, sizeof buf);
    if (n > 0) {  // a byte at a time
      while (f.inner->incoming.size() > 0) {
        ssize_t m = f.layer->read(f.layer, buf + n, sizeof buf - static_cast<size_t>(n));
        ASSERT_GT(m, 0);
        n += m;
      }
    }
    EXPECT_EQ(n, c.first_read);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
}

TEST(Gost, MebibyteEachWayUnchanged) {
  Fixture f("echo.test", 7, false);
  std::string up(1 << 20, '\0');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>(i * 131 + 7);
  size_t at = 0;
  int rounds = 0;
  while (at < up.size() && rounds++ < 10000) {
    f.inner->refuse_writes = rounds % 3 == 0;
    ssize_t w = f.layer->write(f.layer, u8(up) + at, std::min<size_t>(50000, up.size() - at));
    ASSERT_GE(w, 0);
    at += static_cast<size_t>(w);
  }
  f.inner->refuse_writes = false;
  EXPECT_EQ(f.layer->flush(f.layer), 0);
  std::string request = f.inner->sent.substr(0, f.inner->sent.size() - up.size());
  EXPECT_TRUE(f.inner->sent.substr(request.size()) == up);
  f.inner->incoming = kAccepted + up;
  std::string back;
  uint8_t buf[16384];
  for (ssize_t n; (n = f.layer->read(f.layer, buf, sizeof buf)) > 0;) back.append(reinterpret_cast<char*>(buf), n);
  EXPECT_TRUE(back == up);
}

TEST(Gost, UdpDatagramsAreFramed) {
  Fixture f("127.0.0.1", 53, true);
  ASSERT_EQ(f.layer->write(f.layer, u8(std::string("abc")), 3), 3);
  EXPECT_EQ(f.inner->sent.substr(f.inner->sent.size() - 5), std::string("\x00\x03" "abc", 5));
  ASSERT_EQ(f.layer->write(f.layer, nullptr, 0), 0);
  EXPECT_EQ(f.inner->sent.substr(f.inner->sent.size() - 2), std::string("\x00\x00", 2));
  f.inner->incoming = kAccepted + std::string("\x00\x02hi\x00\x03you", 9);
  uint8_t buf[8];
  ASSERT_EQ(f.layer->read(f.layer, buf, sizeof buf), 2);
  ASSERT_EQ(f.layer->read(f.layer, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "you");
  f.inner->incoming = std::string("\x00\x09" "123456789", 11);
  CapturedLog log;
  EXPECT_EQ(f.layer->read(f.layer, buf, sizeof buf), -6);
  EXPECT_TRUE(log.contains("[gost] error: UDP datagram too large for read buffer"));
  std::string big(65536, 'x');
  EXPECT_EQ(f.layer->write(f.layer, u8(big), big.size()), -6);
}

}  // namespace
