#include "protocol/shadowsocks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/shadowsocks_cipher.h"
#include "protocol/tests/aimed_layer.h"
#include "testing/memory_layer.h"
#include "support/clock.h"

namespace {

using vc::testing::MemoryLayer;
using Bytes = std::vector<uint8_t>;
namespace ss = vc::ss;

const char* k2022Key16 = "AAAAAAAAAAAAAAAAAAAAAA==";  // 16 zero bytes
const char* k2022Key32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

using vc::testing::aimed;

// A server built on the codecs: reads what the layer sent, answers.
struct Server {
  ss::Method method;
  ss::Key key;
  ss::StreamDecoder decoder;
  ss::StreamEncoder encoder;
  Server(const char* name, const char* password)
      : method(*ss::findMethod(name)),
        key(*ss::deriveMasterKey(method, password)),
        decoder(method, key, ss::Side::server, vindle::systemClock()),
        encoder(method, key, ss::Side::server, vindle::systemClock()) {}
  Bytes take(MemoryLayer* inner) {
    Bytes plain;
    std::string wire = std::move(inner->sent);
    inner->sent.clear();
    EXPECT_EQ(decoder.decode({reinterpret_cast<const uint8_t*>(wire.data()), wire.size()}, plain), ss::Error::none);
    return plain;
  }
  void answer(MemoryLayer* inner, const std::string& text) {
    encoder.setRequestSalt(decoder.salt());
    Bytes out;
    ASSERT_EQ(encoder.encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out), ss::Error::none);
    inner->incoming.append(reinterpret_cast<const char*>(out.data()), out.size());
  }
};

TEST(ShadowsocksLayer, CarriesBothDirectionsForEveryMethodFamily) {
  struct {
    const char* method;
    const char* password;
  } cases[] = {
      {"aes-128-gcm", "pw"},
      {"aes-256-gcm", "pw"},
      {"chacha20-ietf-poly1305", "pw"},
      {"2022-blake3-aes-128-gcm", k2022Key16},
      {"2022-blake3-aes-256-gcm", k2022Key32},
  };
  for (const auto& c : cases) {
    MemoryLayer* inner = new MemoryLayer;
    vc_stream_t* s = aimed(vc_shadowsocks_new(inner->record(), c.password, c.method), &vc_shadowsocks_set_target,
                           "example.com", 443);
    ASSERT_NE(s, nullptr) << c.method;
    std::string up = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(up.data()), up.size()), static_cast<ssize_t>(up.size()));
    Server server(c.method, c.password);
    Bytes got = server.take(inner);
    EXPECT_EQ(std::string(got.begin(), got.end()), up) << c.method;
    ASSERT_TRUE(server.decoder.target().has_value());
    EXPECT_EQ(server.decoder.target()->host, "example.com");
    EXPECT_EQ(server.decoder.target()->port, 443);
    server.answer(inner, "HTTP/1.1 200 OK\r\n\r\n");
    inner->read_step = 7;  // the answer arrives in small pieces
    std::string down;
    uint8_t buf[8];
    for (int i = 0; i < 100 && down.size() < 19; ++i) {
      ssize_t n = s->read(s, buf, sizeof buf);
      ASSERT_GE(n, 0) << c.method;
      down.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    EXPECT_EQ(down, "HTTP/1.1 200 OK\r\n\r\n") << c.method;
    s->close(s);
  }
}

TEST(ShadowsocksLayer, StartSendsTheHeaderAlone) {
  for (const char* method : {"aes-128-gcm", "2022-blake3-aes-128-gcm"}) {
    const char* pw = ss::findMethod(method)->is2022 ? k2022Key16 : "pw";
    MemoryLayer* inner = new MemoryLayer;
    vc_stream_t* s = aimed(vc_shadowsocks_new(inner->record(), pw, method), &vc_shadowsocks_set_target, "10.0.0.1", 80);
    ASSERT_NE(s->start, nullptr);
    EXPECT_EQ(s->start(s), 0);
    Server server(method, pw);
    EXPECT_TRUE(server.take(inner).empty()) << method;
    ASSERT_TRUE(server.decoder.target().has_value()) << method;
    EXPECT_EQ(server.decoder.target()->type, ss::Address::ipv4);
    s->close(s);
  }
}

TEST(ShadowsocksLayer, LargeWritesAreSplitIntoChunksTheServerReassembles) {
  MemoryLayer* inner = new MemoryLayer;
  vc_stream_t* s =
      aimed(vc_shadowsocks_new(inner->record(), "pw", "aes-128-gcm"), &vc_shadowsocks_set_target, "example.com", 80);
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("h"), 1), 1);
  size_t header = inner->sent.size();
  std::string big(40000, 'x');
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(big.data()), big.size()), 40000);
  // Three chunks: 16383 + 16383 + 7234 bytes, each with two tags and a length.
  EXPECT_EQ(inner->sent.size() - header, 40000u + 3 * (18 + 16));
  Server server("aes-128-gcm", "pw");
  Bytes got = server.take(inner);
  EXPECT_EQ(got.size(), 40001u);
  s->close(s);
}

TEST(ShadowsocksLayer, BackPressureAndTamperedAnswers) {
  vc::testing::CapturedLog log;
  MemoryLayer* inner = new MemoryLayer;
  vc_stream_t* s = aimed(vc_shadowsocks_new(inner->record(), "pw", "chacha20-ietf-poly1305"),
                         &vc_shadowsocks_set_target, "example.com", 80);
  inner->refuse_writes = true;
  std::string block(65536, 'y');
  int accepted = 0;
  for (int i = 0; i < 10; ++i) {
    ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(block.data()), block.size());
    if (n == 0) break;
    ++accepted;
  }
  EXPECT_EQ(accepted, 2);  // nothing more while over 131071 bytes wait
  EXPECT_GT(static_cast<unsigned>(s->flush(s)), 131071u);
  inner->refuse_writes = false;
  EXPECT_EQ(s->flush(s), 0);

  Server server("chacha20-ietf-poly1305", "pw");
  server.take(inner);
  server.answer(inner, "answer");
  inner->incoming[40] ^= 1;
  uint8_t buf[64];
  EXPECT_EQ(s->read(s, buf, sizeof buf), -1);
  EXPECT_TRUE(log.contains("[SS] error:"));
  s->close(s);
}

const char* password_for(const char* method) { return ss::findMethod(method)->is2022 ? k2022Key16 : "pw"; }

// A layer to example.com:80 whose request (GET) the server has taken.
vc_stream_t* requested(const char* method, MemoryLayer* inner, Server& server) {
  vc_stream_t* s = aimed(vc_shadowsocks_new(inner->record(), password_for(method), method), &vc_shadowsocks_set_target,
                         "example.com", 80);
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("GET"), 3), 3);
  server.take(inner);
  return s;
}

// The tunnel's relay reads with whatever room the client's send buffer has,
// often less than one chunk: each chunk must still come off the inner layer in
// a few reads, not one byte at a time.
TEST(ShadowsocksLayer, SmallReadsTakeEachChunkInAFewInnerReads) {
  for (const char* method : {"chacha20-ietf-poly1305", "2022-blake3-aes-128-gcm"}) {
    MemoryLayer* inner = new MemoryLayer;
    Server server(method, password_for(method));
    vc_stream_t* s = requested(method, inner, server);
    std::string body(4 * 16383, 'z');
    server.answer(inner, body);
    std::string down;
    uint8_t buf[1000];
    for (int i = 0; i < 1000 && down.size() < body.size(); ++i) {
      ssize_t n = s->read(s, buf, sizeof buf);
      ASSERT_GT(n, 0) << method;
      down.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    EXPECT_EQ(down, body) << method;
    EXPECT_LE(inner->reads, 4 * 3 + 2) << method;
    s->close(s);
  }
}

// Chunks open straight into the reader's buffer while they fit whole; the
// rest of one that does not waits for the next reads. Reads of changing
// sizes must hand out every byte once, in order.
TEST(ShadowsocksLayer, ReadsOfAnySizeGetTheBytesInOrder) {
  for (const char* method : {"aes-128-gcm", "2022-blake3-aes-128-gcm"}) {
    struct {
      const char* name;
      std::vector<size_t> caps;  // read sizes, repeated
      size_t inner_step;         // bytes per inner read (0: all there is)
    } cases[] = {
        {"one chunk's room", {16383}, 0},
        {"less than a chunk", {1000, 5000}, 0},
        {"more than a chunk", {20000, 65536}, 0},
        {"mixed, small inner reads", {65536, 7, 16384, 300}, 4096},
    };
    for (const auto& c : cases) {
      MemoryLayer* inner = new MemoryLayer;
      Server server(method, password_for(method));
      vc_stream_t* s = requested(method, inner, server);
      std::string body(3 * 16383 + 1234, '\0');
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 256);
      server.answer(inner, body.substr(0, 20000));
      server.answer(inner, body.substr(20000));
      if (c.inner_step != 0) inner->read_step = c.inner_step;
      std::string down;
      std::vector<uint8_t> buf(65536);
      for (size_t i = 0; i < 1000 && down.size() < body.size(); ++i) {
        size_t cap = c.caps[i % c.caps.size()];
        ssize_t n = s->read(s, buf.data(), cap);
        ASSERT_GE(n, 0) << method << " " << c.name;
        ASSERT_LE(static_cast<size_t>(n), cap) << method << " " << c.name;
        down.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
      }
      EXPECT_TRUE(down == body) << method << " " << c.name << ": " << down.size() << " bytes";
      s->close(s);
    }
  }
}

TEST(ShadowsocksLayer, RefusedKeysAndMethodsLeaveTheInnerLayer) {
  struct {
    const char* method;
    const char* password;
  } cases[] = {
      {"2022-blake3-aes-128-gcm", k2022Key32},                 // 32 bytes for a 16-byte method
      {"2022-blake3-aes-256-gcm", "AAAA:AAAA"},                // several keys
      {"aes-128-gmc", "pw"},                                   // misspelt method
  };
  for (const auto& c : cases) {
    bool closed = false;
    MemoryLayer* inner = new MemoryLayer;
    inner->closed_flag = &closed;
    EXPECT_EQ(vc_shadowsocks_new(inner->record(), c.password, c.method), nullptr) << c.method;
    EXPECT_FALSE(closed);
    delete inner;
  }
}

TEST(ShadowsocksUdpLayer, EachWriteIsOneRelayPacketAndAnswersOpen) {
  MemoryLayer* inner = new MemoryLayer;
  vc_stream_t* s = aimed(vc_shadowsocks_udp_new(inner->record(), "pw", "aes-256-gcm"), &vc_shadowsocks_udp_set_target,
                         "1.1.1.1", 53);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("query"), 5), 5);
  ss::Method m = *ss::findMethod("aes-256-gcm");
  ss::Key k = *ss::deriveMasterKey(m, "pw");
  ss::UdpCodec server(m, k, ss::Side::server, vindle::systemClock());
  ss::Address from;
  Bytes payload;
  ASSERT_EQ(server.open({reinterpret_cast<const uint8_t*>(inner->sent.data()), inner->sent.size()}, from, payload),
            ss::Error::none);
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "query");
  EXPECT_EQ(from.port, 53);
  Bytes packet;
  ASSERT_EQ(server.seal(from, std::vector<uint8_t>{'o', 'k'}, packet), ss::Error::none);
  inner->incoming.assign(reinterpret_cast<const char*>(packet.data()), packet.size());
  inner->read_step = packet.size();
  uint8_t buf[32];
  ASSERT_EQ(s->read(s, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ok");
  s->close(s);
}

}  // namespace
