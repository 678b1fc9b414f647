// The simple-obfs layer over an in-memory inner layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_layer.h"
#include "transport/obfs_codec.h"
#include "transport/simple_obfs.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

struct Stack {
  MemoryLayer* inner = new MemoryLayer();
  vc_stream_t* top = nullptr;
  int closes = 0;
  Stack(const char* mode, const char* host) {
    inner->close_count = &closes;
    top = vc_obfs_new(inner->record(), mode, host);
  }
  ~Stack() {
    if (top != nullptr) top->close(top);
    else inner->record()->close(inner->record());
  }
  ssize_t write(const std::string& s) { return top->write(top, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Reads until the layer answers 0 or less; the bytes and that last answer.
  std::string read_all(ssize_t* last = nullptr, size_t cap = 4096) {
    std::string out;
    std::vector<uint8_t> buf(cap);
    while (true) {
      ssize_t n = top->read(top, buf.data(), buf.size());
      if (n <= 0) {
        if (last != nullptr) *last = n;
        return out;
      }
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    }
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

std::string record(const std::string& payload) {
  std::string r("\x17\x03\x03", 3);
  r += static_cast<char>(payload.size() >> 8);
  r += static_cast<char>(payload.size() & 0xff);
  return r + payload;
}

// The server's head (ServerHello, ChangeCipherSpec, handshake record header)
// announcing a first payload of n bytes.
std::string server_head(size_t n) {
  std::string h(vc::obfs::kServerHeadBytes, '\x42');
  h[0] = 0x16;
  h[vc::obfs::kServerHeadBytes - 2] = static_cast<char>(n >> 8);
  h[vc::obfs::kServerHeadBytes - 1] = static_cast<char>(n & 0xff);
  return h;
}

// What the client's first write put in the ClientHello's session ticket, and
// the payloads of the records after it.
struct Hello {
  std::string ticket;
  std::string server_name;
  std::vector<std::string> records;
};
Hello parse_hello(const std::string& w) {
  Hello h;
  auto u16 = [&](size_t at) { return (static_cast<uint8_t>(w[at]) << 8) | static_cast<uint8_t>(w[at + 1]); };
  size_t total = 5 + static_cast<size_t>(u16(3));
  size_t at = 5 + 4 + 2 + 32 + 33 + 58 + 2 + 2;  // to the first extension
  EXPECT_EQ(u16(at), 0x0023);
  size_t ticket_len = static_cast<size_t>(u16(at + 2));
  h.ticket = w.substr(at + 4, ticket_len);
  at += 4 + ticket_len;
  EXPECT_EQ(u16(at), 0x0000);
  size_t name_len = static_cast<size_t>(u16(at + 7));
  h.server_name = w.substr(at + 9, name_len);
  at = total;
  while (at + 5 <= w.size()) {
    EXPECT_EQ(w.substr(at, 3), std::string("\x17\x03\x03", 3));
    size_t n = static_cast<size_t>(u16(at + 3));
    h.records.push_back(w.substr(at + 5, n));
    at += 5 + n;
  }
  EXPECT_EQ(at, w.size());
  return h;
}

TEST(SimpleObfs, ModeComesFromTheTextCaseSensitively) {
  struct Case {
    const char* mode;
    const char* start;  // how the first write begins on the wire
  } cases[] = {{"tls", "\x16\x03\x01"}, {"obfs-tls", "\x16\x03\x01"}, {"TLS", "GET / "},
               {"http", "GET / "},      {"http_post", "POST / "},        {nullptr, "GET / "}};
  for (const Case& c : cases) {
    Stack s(c.mode, "cover.test");
    ASSERT_NE(s.top, nullptr);
    EXPECT_EQ(s.write("abc"), 3);
    EXPECT_EQ(s.inner->sent.compare(0, strlen(c.start), c.start), 0) << (c.mode ? c.mode : "(none)");
  }
}

TEST(SimpleObfs, HttpRequestCarriesTheFirstBytesAndLaterOnesPassThrough) {
  Stack a("http", "cover.test");
  Stack b("http", "");
  Stack c("http", "cover.test");
  ASSERT_EQ(a.write("first"), 5);
  ASSERT_EQ(b.write("x"), 1);
  ASSERT_EQ(c.write("y"), 1);
  const std::string& sent = a.inner->sent;
  size_t end = sent.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string head = sent.substr(0, end + 4);
  EXPECT_NE(head.find("\r\nHost: cover.test\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nContent-Length: 5\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
  EXPECT_EQ(sent.substr(end + 4), "first");
  // One curl version per cover host; an empty host takes the default cover host.
  auto agent = [](const std::string& request) {
    size_t at = request.find("User-Agent: curl/7.");
    return at == std::string::npos ? std::string() : request.substr(at, request.find("\r\n", at) - at);
  };
  EXPECT_NE(agent(head), "");
  EXPECT_EQ(agent(head), agent(c.inner->sent));
  EXPECT_NE(agent(b.inner->sent), "");
  EXPECT_NE(b.inner->sent.find("\r\nHost: cloudfront.net\r\n"), std::string::npos);
  ASSERT_EQ(a.write("second"), 6);
  EXPECT_EQ(a.inner->sent.substr(end + 4), "firstsecond");
}

TEST(SimpleObfs, HttpAnswerHeaderIsSkippedOnceWhateverItsSplit) {
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nServer: nginx\r\n\r\n";
  const std::string body = "payload\r\n\r\nafter a blank line of its own";
  for (size_t step : {size_t{1}, size_t{2}, size_t{7}, answer.size(), size_t{4096}}) {
    Stack s("http", "cover.test");
    s.write("hi");
    s.inner->incoming = answer + body;
    s.inner->read_step = step;
    ssize_t last = 1;
    EXPECT_EQ(s.read_all(&last), body) << step;
    EXPECT_EQ(last, 0) << step;
    s.inner->at_end = true;
    EXPECT_EQ(s.read_all(&last), "");
    EXPECT_EQ(last, -1);
  }
}

// Only a well-formed HTTP/1 response head is skipped; anything else, and
// anything two readers could split differently, fails the stream.
TEST(SimpleObfs, HttpAnswerHeadsThatAreNotWellFormedFailTheStream) {
  struct {
    const char* name;
    std::string answer;
    bool ok;
  } cases[] = {
      {"200 with mixed-case fields", "HTTP/1.1 200 OK\r\ncontent-TYPE: text/html\r\n\r\n", true},
      {"no reason", "HTTP/1.0 101\r\n\r\n", true},
      {"not HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", false},
      {"bare LF lines", "HTTP/1.1 101 Switching Protocols\nServer: nginx\n\n", false},
      {"folded field", "HTTP/1.1 101 Switching Protocols\r\nServer: a\r\n b\r\n\r\n", false},
      {"status without digits", "HTTP/1.1 OK\r\n\r\n", false},
      {"field without colon", "HTTP/1.1 101 x\r\nServer nginx\r\n\r\n", false},
      {"head over the cap", "HTTP/1.1 101 x\r\nX: " + std::string(vc::obfs::kMaxHttpHeader, 'a') + "\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t{1}, size_t{5}, size_t{4096}}) {
      CapturedLog log;
      Stack s("http", "cover.test");
      s.write("hi");
      s.inner->incoming = c.answer + "data";
      s.inner->read_step = step;
      ssize_t last = 1;
      EXPECT_EQ(s.read_all(&last), c.ok ? "data" : "") << c.name << " " << step;
      EXPECT_EQ(last, c.ok ? 0 : VC_IO_FAILED) << c.name << " " << step;
      EXPECT_EQ(log.contains("[Obfs] error: server answer is not an HTTP header"), !c.ok) << c.name << " " << step;
    }
  }
}

// The HTTP camouflage of a plain TCP transport: one GET head for the path
// before the first bytes, the answer's head skipped once whatever its split;
// a host or path that could split the head is refused.
TEST(HttpCamouflage, RequestHeadFirstThenBytesAndTheAnswerHeadSkipped) {
  for (size_t step : {size_t{1}, size_t{5}, size_t{4096}}) {
    MemoryLayer* inner = new MemoryLayer();
    int closes = 0;
    inner->close_count = &closes;
    vc_stream_t* top = vc_http_camouflage_new(inner->record(), "cdn.example.com", "/camouflage");
    ASSERT_NE(top, nullptr);
    const std::string first = "first bytes";
    ASSERT_EQ(top->write(top, reinterpret_cast<const uint8_t*>(first.data()), first.size()), 11);
    const std::string& sent = inner->sent;
    ASSERT_TRUE(sent.starts_with("GET /camouflage HTTP/1.1\r\nHost: cdn.example.com\r\n")) << sent;
    size_t end = sent.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(sent.find("Content-Length"), std::string::npos);
    EXPECT_EQ(sent.substr(end + 4), first);
    const std::string later = "later";
    ASSERT_EQ(top->write(top, reinterpret_cast<const uint8_t*>(later.data()), later.size()), 5);
    EXPECT_EQ(sent.substr(end + 4), first + later);
    inner->incoming = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\nanswer";
    inner->read_step = step;
    std::string got;
    uint8_t buf[4096];
    for (ssize_t n; (n = top->read(top, buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    EXPECT_EQ(got, "answer") << step;
    top->close(top);
    EXPECT_EQ(closes, 1);
  }
  for (const auto& [host, path] : std::vector<std::pair<const char*, const char*>>{
           {"a.test\r\nX: y", "/"}, {"a.test", "/a b"}, {"a.test", "no-slash"}, {"a.test", "/\r\n"}}) {
    MemoryLayer* inner = new MemoryLayer();
    EXPECT_EQ(vc_http_camouflage_new(inner->record(), host, path), nullptr) << host << " " << path;
    inner->record()->close(inner->record());
  }
  MemoryLayer* inner = new MemoryLayer();
  vc_stream_t* top = vc_http_camouflage_new(inner->record(), "a.test", "");
  ASSERT_NE(top, nullptr);
  top->write(top, reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_TRUE(inner->sent.starts_with("GET / HTTP/1.1\r\n"));
  top->close(top);
}

TEST(SimpleObfs, TlsFirstWriteRidesInTheTicketThenInRecords) {
  struct Case {
    size_t length;
  } cases[] = {{50}, {390}, {5000}, {60000}};
  for (const Case& c : cases) {
    Stack s("tls", "cover.test");
    std::string data = pattern(c.length);
    ASSERT_EQ(s.write(data), static_cast<ssize_t>(c.length));
    Hello h = parse_hello(s.inner->sent);
    EXPECT_EQ(h.server_name, "cover.test");
    EXPECT_GE(h.ticket.size(), std::min<size_t>(c.length, 64)) << c.length;
    EXPECT_LE(h.ticket.size(), std::min<size_t>(c.length, 390)) << c.length;
    std::string all = h.ticket;
    for (const std::string& r : h.records) {
      if (c.length - h.ticket.size() > 2048) {
        EXPECT_GE(r.size(), 1u);
        EXPECT_LE(r.size(), 4195u);
      }
      all += r;
    }
    EXPECT_EQ(all, data) << c.length;
    if (c.length == 50) {
      EXPECT_TRUE(h.records.empty());
    }
  }
}

TEST(SimpleObfs, LaterTlsWritesTakeAtMostOneRecordAndWaitForTheInnerLayer) {
  Stack s("tls", "cover.test");
  ASSERT_EQ(s.write("hello"), 5);
  size_t hello_bytes = s.inner->sent.size();
  // A large write is taken one record's payload at a time, not refused.
  std::string big = pattern(65532);
  ssize_t n = s.write(big);
  ASSERT_EQ(n, static_cast<ssize_t>(vc::obfs::kMaxRecordPayload));
  EXPECT_EQ(s.inner->sent.substr(hello_bytes), record(big.substr(0, vc::obfs::kMaxRecordPayload)));
  // While the inner layer takes nothing, writes queue up to the high mark and
  // then answer 0; nothing is lost once it takes bytes again.
  s.inner->refuse_writes = true;
  std::string queued;
  size_t at = static_cast<size_t>(n);
  while (true) {
    size_t from = at % (big.size() - 1000);
    ssize_t w = s.top->write(s.top, reinterpret_cast<const uint8_t*>(big.data()) + from, 1000);
    if (w == 0) break;
    ASSERT_EQ(w, 1000);
    queued += big.substr(from, 1000);
    at += 1000;
  }
  EXPECT_GT(queued.size(), 100000u);
  s.inner->refuse_writes = false;
  EXPECT_EQ(s.top->flush(s.top), 0);
  std::string wire = s.inner->sent.substr(hello_bytes + 5 + vc::obfs::kMaxRecordPayload);
  std::string payload;
  for (size_t p = 0; p + 5 <= wire.size();) {
    size_t len = (static_cast<uint8_t>(wire[p + 3]) << 8) | static_cast<uint8_t>(wire[p + 4]);
    payload += wire.substr(p + 5, len);
    p += 5 + len;
  }
  EXPECT_EQ(payload, queued);
}

TEST(SimpleObfs, TlsAnswerIsUnwrappedWhateverItsSplit) {
  std::string first = pattern(300);
  std::string second = pattern(70000).substr(0, 9000);
  std::string wire = server_head(first.size()) + first + record("") + record(second);
  for (size_t step : {size_t{1}, size_t{5}, size_t{106}, size_t{108}, size_t{4096}, wire.size()}) {
    for (size_t cap : {size_t{1}, size_t{100}, size_t{65536}}) {
      Stack s("tls", "cover.test");
      s.write("hi");
      s.inner->incoming = wire;
      s.inner->read_step = step;
      ssize_t last = 1;
      EXPECT_EQ(s.read_all(&last, cap), first + second) << step << " " << cap;
      EXPECT_EQ(last, 0);
    }
  }
}

TEST(SimpleObfs, TlsAnswerThatIsNotAHandshakeFailsAndEndsPassUp) {
  CapturedLog log;
  {
    Stack s("tls", "cover.test");
    s.write("hi");
    s.inner->incoming = "HTTP/1.1 400 Bad Request\r\n\r\n";
    ssize_t last = 0;
    EXPECT_EQ(s.read_all(&last), "");
    EXPECT_EQ(last, VC_IO_FAILED);
    EXPECT_TRUE(log.contains("[Obfs] error: server answer is not a TLS handshake"));
  }
  Stack s("tls", "cover.test");
  s.inner->at_end = true;
  ssize_t last = 0;
  s.read_all(&last);
  EXPECT_EQ(last, -1);
}

TEST(SimpleObfs, HostThatCouldSplitTheRequestIsRefusedAndInnerStaysWithTheCaller) {
  for (const char* host : {"a b", "a\r\nX-Injected: 1", "tab\there", "\x7f"}) {
    Stack s("http", host);
    EXPECT_EQ(s.top, nullptr) << host;
    EXPECT_EQ(s.closes, 0);
  }
  std::string long_host(256, 'a');
  Stack s("tls", long_host.c_str());
  EXPECT_EQ(s.top, nullptr);
}

TEST(SimpleObfs, ClosingClosesTheInnerLayerOnce) {
  int closes = 0;
  {
    Stack s("tls", "cover.test");
    s.inner->close_count = &closes;
    s.write(pattern(3000));
  }
  EXPECT_EQ(closes, 1);
}

TEST(SimpleObfs, InnerWriteFailureIsPassedUpAndSticks) {
  Stack s("http", "cover.test");
  s.inner->write_answer = VC_IO_WRITE_CLOSED;
  EXPECT_EQ(s.write("x"), VC_IO_WRITE_CLOSED);
  s.inner->write_answer = 0;
  EXPECT_EQ(s.write("x"), VC_IO_FAILED);
}

}  // namespace
