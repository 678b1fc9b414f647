// The WebSocket and HTTPUpgrade layers over an in-memory inner layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_layer.h"
#include "transport/websocket.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

const std::string k101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

std::string frame(uint8_t opcode, const std::string& payload) {
  std::string f(1, static_cast<char>(0x80 | opcode));
  size_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(n);
  } else if (n <= 65535) {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
  }
  return f + payload;
}

// Decodes the client's masked frames after the upgrade request.
struct Sent {
  uint8_t opcode;
  int length_form;  // 7, 16 or 64 bits
  std::string payload;
};
std::vector<Sent> client_frames(const std::string& sent) {
  std::vector<Sent> out;
  size_t at = sent.find("\r\n\r\n");
  at = at == std::string::npos ? 0 : at + 4;
  while (at + 2 <= sent.size()) {
    uint8_t op = sent[at] & 0x0f;
    uint64_t len = static_cast<uint8_t>(sent[at + 1]) & 0x7f;
    size_t head = 2;
    int form = 7;
    if (len == 126) {
      len = (static_cast<uint8_t>(sent[at + 2]) << 8) | static_cast<uint8_t>(sent[at + 3]);
      head = 4;
      form = 16;
    } else if (len == 127) {
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<uint8_t>(sent[at + 2 + i]);
      head = 10;
      form = 64;
    }
    const char* mask = sent.data() + at + head;
    std::string p = sent.substr(at + head + 4, len);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(p[i] ^ mask[i & 3]);
    out.push_back({op, form, p});
    at += head + 4 + len;
  }
  return out;
}

std::string request_of(vc_stream_t* (*make)(vc_stream_t*, const char*, const char*), const char* host,
                       const char* path) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = make(inner->record(), host, path);
  s->handshake(s);
  std::string sent = inner->sent;
  s->close(s);
  return sent;
}

TEST(WebSocket, RequestHostAndPathForms) {
  struct Case {
    const char* host;
    const char* path;
    const char* line;
    const char* host_line;
  } cases[] = {
      {"example.com", "ws", "GET /ws HTTP/1.1\r\n", "Host: example.com\r\n"},
      {"example.com", "", "GET / HTTP/1.1\r\n", "Host: example.com\r\n"},
      {"::1", "/a", "GET /a HTTP/1.1\r\n", "Host: [::1]\r\n"},
      {"[::1]:8443", "/a", "GET /a HTTP/1.1\r\n", "Host: [::1]:8443\r\n"},
      {"1.2.3.4:8080", "/a", "GET /a HTTP/1.1\r\n", "Host: 1.2.3.4:8080\r\n"},
      {"", "/a", "GET /a HTTP/1.1\r\n", "Host: localhost\r\n"},
  };
  for (const auto& c : cases) {
    std::string req = request_of(&vc_ws_new, c.host, c.path);
    EXPECT_EQ(req.rfind(c.line, 0), 0u) << c.host << c.path;
    EXPECT_NE(req.find(c.host_line), std::string::npos) << c.host;
    EXPECT_EQ(req.find("User-Agent"), std::string::npos);
  }
  EXPECT_NE(request_of(&vc_httpupgrade_new, "h", "/").find("User-Agent: Mozilla/5.0\r\n"), std::string::npos);
}

// The path is sent whole however long (it was once refused past 255 bytes,
// the size of the buffer it was kept in); a request past the layer's cap is
// refused with a line, never cut.
TEST(WebSocket, ALongPathIsSentWholeAndAnOverlongRequestRefused) {
  std::string path = "/" + std::string(400, 'p') + "?ed=2048";
  EXPECT_EQ(request_of(&vc_ws_new, "example.com", path.c_str()).rfind("GET " + path + " HTTP/1.1\r\n", 0), 0u);
  CapturedLog log;
  std::string too_long = "/" + std::string(1100, 'p');
  EXPECT_EQ(request_of(&vc_ws_new, "example.com", too_long.c_str()), "");
  EXPECT_TRUE(log.contains("[WS] error: the upgrade request is"));
}

TEST(WebSocket, HostOrPathThatWouldSplitTheRequestIsRefused) {
  CapturedLog log;
  for (auto make : {&vc_ws_new, &vc_httpupgrade_new}) {
    for (auto [host, path] : {std::pair{"a\r\nX: y", "/"}, std::pair{"a b", "/"}, std::pair{"a", "/x\ny"},
                              std::pair{"a", "/x y"}, std::pair{"a\x01", "/"}}) {
      auto* inner = new MemoryLayer();
      EXPECT_EQ(make(inner->record(), host, path), nullptr) << host << path;
      inner->record()->close(inner->record());
    }
  }
}

TEST(WebSocket, UpgradeWaitsWithoutBlockingThenDataInTheSameReadIsDelivered) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_ws_new(inner->record(), "h", "/");
  uint8_t buf[64];
  EXPECT_EQ(s->read(s, buf, sizeof buf), 0);  // no answer yet
  EXPECT_EQ(s->handshake(s), -7);
  inner->incoming = k101 + frame(2, "hello");
  EXPECT_EQ(s->read(s, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  s->close(s);
}

// What the server answers decides the upgrade, whatever the case of the
// field names and however the Connection tokens are listed.
TEST(WebSocket, AnswersDecideTheUpgrade) {
  struct {
    const char* name;
    std::string answer;
    const char* log;
  } cases[] = {
      {"mixed case, token list", "HTTP/1.1 101 x\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, Upgrade\r\n\r\n",
       "[WS] connected"},
      {"HTTP/1.0", "HTTP/1.0 101 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       "[WS] upgrade FAILED: status=101"},
      {"four-digit code", "HTTP/1.1 1010 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       "[WS] upgrade FAILED: status=-1"},
      {"no Upgrade field", "HTTP/1.1 101 x\r\nConnection: Upgrade\r\n\r\n", "[WS] upgrade FAILED: status=-1"},
      {"other protocol", "HTTP/1.1 101 x\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n",
       "[WS] upgrade FAILED: status=-1"},
      {"bare LF lines", "HTTP/1.1 101 x\nUpgrade: websocket\nConnection: Upgrade\n\n",
       "[WS] upgrade FAILED: status=-1"},
      {"folded field", "HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection:\r\n Upgrade\r\n\r\n",
       "[WS] upgrade FAILED: status=-1"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    auto* inner = new MemoryLayer();
    vc_stream_t* s = vc_ws_new(inner->record(), "h", "/");
    inner->incoming = c.answer + frame(2, "x");
    inner->read_step = 7;
    uint8_t buf[8];
    ssize_t r = 0;
    for (int i = 0; i < 200 && r == 0; ++i) r = s->read(s, buf, sizeof buf);
    bool ok = std::string_view(c.log).find("connected") != std::string_view::npos;
    EXPECT_EQ(r, ok ? 1 : -1) << c.name;
    EXPECT_TRUE(log.contains(c.log)) << c.name;
    s->close(s);
  }
}

TEST(WebSocket, NonSwitchingAnswerFailsTheUpgrade) {
  CapturedLog log;
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_ws_new(inner->record(), "h", "/");
  inner->incoming = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  uint8_t buf[8];
  EXPECT_EQ(s->read(s, buf, sizeof buf), -1);
  EXPECT_TRUE(log.contains("[WS] upgrade FAILED: status=200"));
  EXPECT_EQ(s->write(s, buf, 1), -1);
  s->close(s);
}

TEST(WebSocket, FrameLengthForms) {
  struct Case {
    size_t length;
    int form;
  } cases[] = {{125, 7}, {126, 16}, {65535, 16}, {65536, 64}, {70000, 64}};
  for (const auto& c : cases) {
    auto* inner = new MemoryLayer();
    vc_stream_t* s = vc_ws_new(inner->record(), "h", "/");
    inner->incoming = k101;
    std::string data(c.length, 'p');
    ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              static_cast<ssize_t>(c.length));
    auto frames = client_frames(inner->sent);
    ASSERT_EQ(frames.size(), 1u) << c.length;
    EXPECT_EQ(frames[0].opcode, 2);
    EXPECT_EQ(frames[0].length_form, c.form) << c.length;
    EXPECT_EQ(frames[0].payload, data);
    // The server's frame of the same size comes back whole.
    inner->incoming = frame(2, data);
    std::string got;
    std::vector<uint8_t> buf(100000);
    for (int i = 0; i < 100 && got.size() < c.length; ++i) {
      ssize_t n = s->read(s, buf.data(), buf.size());
      ASSERT_GE(n, 0);
      got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, data) << c.length;
    s->close(s);
  }
}

TEST(WebSocket, PingIsAnsweredWithTheSamePayload) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_ws_new(inner->record(), "h", "/");
  std::string ping(125, 'i');
  inner->incoming = k101 + frame(9, ping) + frame(10, "pong") + frame(2, "x");
  uint8_t buf[8];
  EXPECT_EQ(s->read(s, buf, sizeof buf), 1);
  auto frames = client_frames(inner->sent);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 10);
  EXPECT_EQ(frames[0].payload, ping);
  s->close(s);
}

TEST(WebSocket, BadServerFramesFailTheRead) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ping of 126 bytes", frame(9, std::string(126, 'i'))},
      {"text frame", frame(1, "t")},
      {"masked frame", std::string("\x82\x81\x01\x02\x03\x04x", 7)},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    auto* inner = new MemoryLayer();
    vc_stream_t* s = vc_ws_new(inner->record(), "h", "/");
    inner->incoming = k101 + c.bytes;
    uint8_t buf[256];
    EXPECT_EQ(s->read(s, buf, sizeof buf), -1) << c.name;
    s->close(s);
  }
}

TEST(WebSocket, CloseFrameEndsTheStream) {
  CapturedLog log;
  auto* inner = new MemoryLayer();
  bool closed = false;
  inner->closed_flag = &closed;
  vc_stream_t* s = vc_ws_new(inner->record(), "h", "/");
  inner->incoming = k101 + frame(8, std::string("\x03\xe9", 2));
  uint8_t buf[8];
  EXPECT_EQ(s->read(s, buf, sizeof buf), 0);
  EXPECT_TRUE(closed);  // the inner layer goes at once
  EXPECT_EQ(s->read(s, buf, sizeof buf), -1);
  EXPECT_TRUE(log.contains("[WS] close frame received, status=1001"));
  s->close(s);
}

TEST(HttpUpgrade, BytesAfterTheAnswerComeFirstThenPassThrough) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_httpupgrade_new(inner->record(), "h", "/up");
  uint8_t buf[64];
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("ab"), 2), 0);  // still upgrading
  inner->incoming = k101 + "early";
  ASSERT_EQ(s->read(s, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "early");
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("ab"), 2), 2);
  EXPECT_EQ(inner->sent.substr(inner->sent.size() - 2), "ab");
  s->close(s);
}

// The client's end waits for the upgrade and the queued bytes, then goes
// below as the connection's end; WebSocket has none to pass on.
TEST(HttpUpgrade, ClientEndGoesBelowOnceUpgradedAndWebSocketHasNone) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_httpupgrade_new(inner->record(), "h", "/up");
  ASSERT_NE(s->shutdown_write, nullptr);
  s->shutdown_write(s);
  EXPECT_EQ(s->flush(s), 1);
  EXPECT_EQ(inner->ends, 0) << "not before the answer";
  inner->incoming = k101;
  uint8_t buf[16];
  EXPECT_EQ(s->read(s, buf, sizeof buf), 0);
  s->flush(s);
  EXPECT_EQ(inner->ends, 1);
  EXPECT_EQ(inner->ended_at, inner->sent.size());
  s->close(s);
  vc_stream_t* ws = vc_ws_new((new MemoryLayer())->record(), "h", "/");
  EXPECT_EQ(ws->shutdown_write, nullptr);
  ws->close(ws);
}

TEST(HttpUpgrade, WriteWaitsWhileTheRequestIsStillQueued) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_httpupgrade_new(inner->record(), "h", "/");
  inner->refuse_writes = true;
  EXPECT_EQ(s->handshake(s), -7);
  inner->incoming = k101;  // an eager server
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("ab"), 2), 0);
  EXPECT_TRUE(inner->sent.empty());
  s->close(s);
}

TEST(HttpUpgrade, OverlongAnswerWithoutBlankLineFails) {
  CapturedLog log;
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_httpupgrade_new(inner->record(), "h", "/");
  inner->incoming = "HTTP/1.1 101 x\r\n" + std::string(5000, 'a');
  uint8_t buf[8];
  EXPECT_EQ(s->read(s, buf, sizeof buf), -1);
  EXPECT_TRUE(log.contains("[HU] upgrade FAILED: status=-1"));
  s->close(s);
}

}  // namespace
