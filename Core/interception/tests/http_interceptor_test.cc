#include "interception/http_interceptor.h"

#include <gtest/gtest.h>

#include <functional>

namespace vindle::interception {
namespace {

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A script stand-in: answers each message with the given functions, counting runs.
class FakeScript final : public ScriptingEngine {
 public:
  std::function<ScriptAction(const HttpRequest&)> on_request = [](const HttpRequest&) { return ScriptAction{}; };
  std::function<ScriptAction(const HttpResponse&)> on_response = [](const HttpResponse&) { return ScriptAction{}; };
  int runs = 0;
  ScriptAction process_request(const HttpRequest& r) override {
    ++runs;
    return on_request(r);
  }
  ScriptAction process_response(const HttpResponse& r) override {
    ++runs;
    return on_response(r);
  }
};

// Feeds `bytes` in pieces of `piece` bytes and gathers what comes out.
ChunkOutcome feed(HttpInterceptor& h, bool client, std::string_view bytes, std::size_t piece) {
  ChunkOutcome all;
  for (std::size_t at = 0; at < bytes.size() && all.end == ChunkOutcome::End::none; at += piece) {
    auto part = span_of(bytes.substr(at, piece));
    auto out = client ? h.from_client(part) : h.from_server(part);
    all.forward.insert(all.forward.end(), out.forward.begin(), out.forward.end());
    all.reply.insert(all.reply.end(), out.reply.begin(), out.reply.end());
    all.end = out.end;
  }
  return all;
}

constexpr std::string_view kTwoRequests =
    "POST /a HTTP/1.1\r\nHost:  h\r\nContent-Length: 5\r\n\r\nhello"
    "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\nT: 1\r\n\r\n"
    "GET /c HTTP/1.1\r\n\r\n";

TEST(HttpInterceptor, WithoutRulesEveryByteGoesOnUnchangedAtAnySplit) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kTwoRequests.size()}) {
    HttpInterceptor h({});
    auto out = feed(h, true, kTwoRequests, piece);
    EXPECT_EQ(text(out.forward), kTwoRequests) << piece;
    EXPECT_EQ(out.end, ChunkOutcome::End::none);
    EXPECT_EQ(h.held_bytes(), 0u);
  }
}

TEST(HttpInterceptor, RefusedRequestFormsAreAnsweredAndNothingGoesUpstream) {
  struct Row {
    const char* name;
    std::string_view bytes;
  };
  for (const Row& row : {
           Row{"DuplicateLength", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello"},
           Row{"LengthAndChunked", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello"},
           Row{"ObsFold", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n"},
           Row{"SecondMessageSmuggles", "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
       }) {
    for (std::size_t piece : {std::size_t{1}, row.bytes.size()}) {
      HttpInterceptor h({});
      auto out = feed(h, true, row.bytes, piece);
      EXPECT_TRUE(text(out.reply).starts_with("HTTP/1.1 400 ")) << row.name;
      EXPECT_EQ(out.end, ChunkOutcome::End::close_client) << row.name;
      std::string forwarded = text(out.forward);
      EXPECT_TRUE(forwarded.empty() || forwarded == "GET / HTTP/1.1\r\n\r\n") << row.name << ": " << forwarded;
    }
  }
}

TEST(HttpInterceptor, ARefusedResponseClosesBothSides) {
  HttpInterceptor h({});
  feed(h, true, "GET / HTTP/1.1\r\n\r\n", 100);
  auto out = feed(h, false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\nhi", 100);
  EXPECT_EQ(out.end, ChunkOutcome::End::close_both);
  EXPECT_TRUE(out.forward.empty());
}

TEST(HttpInterceptor, ScriptVerdicts) {
  FakeScript script;
  int counter = 0;
  script.on_request = [&](const HttpRequest& r) {
    ++counter;
    if (r.url == "/reject") return ScriptAction::reject();
    ScriptAction a;
    a.kind = ScriptAction::Kind::modified_request;
    a.request = r;
    a.request.body = {'x'};
    if (r.url == "/inject") a.request.headers.push_back({"X-A", "1\r\nEvil: 1"});
    return a;
  };
  {
    HttpInterceptor h({.script = &script});
    auto out = feed(h, true, "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 1);
    EXPECT_EQ(text(out.forward), "POST /p HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
    auto get = feed(h, true, "GET /g HTTP/1.1\r\nHost: h\r\n\r\n", 3);
    EXPECT_EQ(text(get.forward), "GET /g HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx");
  }
  {
    // A client waiting for 100 Continue gets its head sent on at once; its
    // message passes unscripted, as the tunnel's relay passes it.
    HttpInterceptor h({.script = &script});
    auto out = feed(h, true, "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", 100);
    EXPECT_EQ(text(out.forward), "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(text(feed(h, true, "hello", 100).forward), "hello");
  }
  {
    HttpInterceptor h({.script = &script});
    auto out = feed(h, true, "POST /reject HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", 100);
    EXPECT_TRUE(out.forward.empty());
    EXPECT_EQ(out.end, ChunkOutcome::End::close_client);
  }
  {
    // Only the body of a verdict counts: the header lines stay the relay's.
    HttpInterceptor h({.script = &script});
    auto out = feed(h, true, "GET /inject HTTP/1.1\r\n\r\n", 100);
    EXPECT_EQ(text(out.forward), "GET /inject HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
  }
  EXPECT_EQ(counter, 4);
}

// A chunked body is held whole too (within the message cap), rewritten and
// framed by its length, as the tunnel's relay does; it no longer streams on
// unchanged.
TEST(HttpInterceptor, BodyRulesRewriteWholeBodiesChunkedOnesToo) {
  RewriteEngine rules;
  rules.add_rule({"1", RewriteRule::Action::replace_body, "w(or)ld", "W$1LD!"});
  rules.add_rule({"2", RewriteRule::Action::replace_header, "content-type", "text/x"});
  HttpInterceptor h({.rewrite = &rules});
  feed(h, true, "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", 100);
  auto whole = feed(h, false, "HTTP/1.1 200 OK\r\nContent-Type: a\r\nContent-Length: 11\r\n\r\nhello world", 2);
  EXPECT_EQ(text(whole.forward), "HTTP/1.1 200 OK\r\nContent-Type: text/x\r\nContent-Length: 12\r\n\r\nhello WorLD!");
  std::string chunked_body = "5\r\nworld\r\n6\r\nno: x\n\r\n0\r\n\r\n";
  auto chunked = feed(h, false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, 4);
  EXPECT_EQ(text(chunked.forward), "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nWorLD!no: x\n");
}

TEST(HttpInterceptor, ARejectedResponseClosesBothSides) {
  FakeScript script;
  script.on_response = [](const HttpResponse&) { return ScriptAction::reject(); };
  HttpInterceptor h({.script = &script});
  EXPECT_EQ(text(feed(h, true, "GET / HTTP/1.1\r\n\r\n", 100).forward), "GET / HTTP/1.1\r\n\r\n");
  auto out = feed(h, false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 100);
  EXPECT_TRUE(out.forward.empty());
  EXPECT_EQ(out.end, ChunkOutcome::End::close_both);
  EXPECT_EQ(script.runs, 2);
}

// What this handler does since it runs on the engine's relay, where it did
// otherwise before: each row one behaviour, as the tunnel's interception
// has it (or as RFC 9112 asks).
TEST(HttpInterceptor, BehavesAsTheTunnelsRelay) {
  RewriteEngine rules;
  rules.add_rule({"b", RewriteRule::Action::replace_body, "a", "b"});
  FakeScript script;
  script.on_request = [](const HttpRequest& r) {
    ScriptAction a;
    a.kind = ScriptAction::Kind::modified_request;
    a.request = r;
    a.request.body = {'s'};
    return a;
  };
  const std::string big(600 * 1024, 'a');
  const std::string big_post = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
  struct Row {
    const char* name;
    InterceptorServices services;
    std::string in;
    std::string forwarded;
    std::string replied;
  };
  const Row rows[] = {
      // RFC 9112 section 2.2: a server ignores an empty line before a request.
      {"empty lines before a request are dropped", {}, "\r\n\r\nGET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", ""},
      {"and with rules too", {.rewrite = &rules}, "\r\nGET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", ""},
      {"a head that is not UTF-8 goes on", {}, "GET / HTTP/1.1\r\nX: \xff\r\n\r\n", "GET / HTTP/1.1\r\nX: \xff\r\n\r\n",
       ""},
      // Messages are held whole up to the engine's message cap (512 KiB with
      // the head), no longer up to 1 MiB of body.
      {"a body over the message cap is not rewritten", {.rewrite = &rules}, big_post, big_post, ""},
      {"a body over the message cap is not scripted", {.script = &script}, big_post, big_post, ""},
  };
  for (const Row& row : rows) {
    for (std::size_t piece : {std::size_t{1}, row.in.size()}) {
      if (piece == 1 && row.in.size() > 1000) continue;
      SCOPED_TRACE(std::string(row.name) + " in pieces of " + std::to_string(piece));
      HttpInterceptor h(row.services);
      auto out = feed(h, true, row.in, piece);
      EXPECT_EQ(text(out.forward), row.forwarded);
      EXPECT_EQ(text(out.reply), row.replied);
      EXPECT_EQ(out.end, ChunkOutcome::End::none);
    }
  }
}

TEST(HttpInterceptor, LogsEachExchangeWithCappedMaskedBodies) {
  std::vector<Exchange> log;
  HttpInterceptor h({.on_exchange = [&](const Exchange& e) { log.push_back(e); }}, "sni.test");
  feed(h, true, "POST /up HTTP/1.1\r\nCookie: secret=1\r\nContent-Length: 3\r\n\r\nabc", 1000);
  std::string big(300000, 'b');
  std::string response = "HTTP/1.1 201 Created\r\nContent-Length: 300000\r\n\r\n" + big;
  auto out = feed(h, false, response, response.size());
  EXPECT_EQ(out.forward.size(), response.size());
  auto unpaired = feed(h, false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 100);
  EXPECT_FALSE(unpaired.forward.empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // As the tunnel logs them: the whole URL, the heads as they went on, and
  // a response body up to 256 KiB.
  EXPECT_EQ(log[0].url, "https://sni.test/up");
  EXPECT_EQ(log[0].status_code, 201);
  EXPECT_EQ(text(log[0].request_body), "abc");
  EXPECT_EQ(log[0].response_body.size(), 262144u);
  EXPECT_TRUE(log[0].request_headers.starts_with("POST /up HTTP/1.1\r\nCookie: ")) << log[0].request_headers;
  EXPECT_EQ(log[0].request_headers.find("secret"), std::string::npos);
}

TEST(HttpInterceptor, AfterSwitchingProtocolsBytesPassBothWays) {
  HttpInterceptor h({});
  feed(h, true, "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", 100);
  feed(h, false, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 100);
  EXPECT_EQ(text(feed(h, true, "\x81\x02hi not http", 100).forward), "\x81\x02hi not http");
  EXPECT_EQ(text(feed(h, false, "raw \n bytes", 100).forward), "raw \n bytes");
}

}  // namespace
}  // namespace vindle::interception
