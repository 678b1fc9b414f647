// The plaintext relay between an intercepted client and its origin, driven
// through plain endpoints: capture, local answers, rewrites, scripts.
#include "mitm/http_relay.h"
#include "mitm/intercept_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/host_settings.h"
#include "common/log.h"
#include "engine/pending_parts.h"
#include "loop/loop.h"
#include "mitm/mitm_session.h"
#include "mitm/script_hooks.h"
#include "route/config.h"

namespace {

using vc::mitm::Endpoint;
using vc::mitm::HttpRelay;

// One side: reads serve `in` (in steps), writes collect into `out`.
struct Pipe final : Endpoint {
  std::string in;
  size_t step = 1 << 20;
  bool ended = false;
  std::string out;
  size_t room = 1 << 30;
  ssize_t read(uint8_t* b, size_t cap) override {
    if (in.empty()) return ended ? kEndClean : 0;
    size_t n = std::min({cap, step, in.size()});
    memcpy(b, in.data(), n);
    in.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t* b, size_t n) override {
    size_t k = std::min(n, room);
    out.append(reinterpret_cast<const char*>(b), k);
    room -= k;
    return static_cast<ssize_t>(k);
  }
};

struct Exchange {
  std::string method, host, url, req_head, resp_head, req_body, resp_body;
  int status = 0;
};
std::vector<Exchange> g_exchanges;
void record(void*, const char* method, const char* host, const char* url, int32_t status, const char* rq,
            const char* rs, const uint8_t* qb, uint32_t ql, const uint8_t* sb, uint32_t sl) {
  Exchange e{method, host, url, rq, rs, qb ? std::string(reinterpret_cast<const char*>(qb), ql) : "",
             sb ? std::string(reinterpret_cast<const char*>(sb), sl) : "", status};
  g_exchanges.push_back(e);
}

struct ScriptCall {
  std::string json;
  std::string body;
};
std::vector<ScriptCall> g_scripts;
void record_script(void*, const char* json, const uint8_t* body, size_t len) {
  g_scripts.push_back({json, body ? std::string(reinterpret_cast<const char*>(body), len) : ""});
}

uint64_t id_of(const std::string& json) {
  return std::strtoull(json.c_str() + json.find("\"reqId\":") + 8, nullptr, 10);
}

// Relays of the test's own interception state, made without an engine.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_exchanges.clear();
    g_scripts.clear();
    install("{}");
  }
  // The configuration's HTTP rules in force for the test's relays.
  void install(const std::string& json) {
    vc::ConfigPtr cfg(vc_config_parse(json.c_str()));
    ASSERT_TRUE(cfg);
    state_.install(vc::mitm::build_rules(cfg.get()));
  }
  // The host's answer to a script request of the test's state.
  void post(uint64_t id, int32_t action, int32_t status, const char* url, const char* method, const char* headers,
            const uint8_t* body, size_t body_len) {
    vc::mitm::post_script_result(&services_, id, action, status, url, method, headers, body, body_len);
  }
  // Runs the relay until nothing moves.
  void run(HttpRelay& r) {
    for (int i = 0; i < 64; ++i) r.pump(client, origin);
  }
  vc::mitm::InterceptServices services_;
  vc::HostDirectories folders_;
  vc::mitm::InterceptState state_{services_, nullptr, &folders_};
  Pipe client, origin;
};

TEST_F(RelayTest, FastRelayCapturesExchangeWithSecretsMasked) {
  HttpRelay relay("web.test", state_);
  relay.set_http_log(record, nullptr);
  client.in = "GET /hello HTTP/1.1\r\nHost: web.test:8443\r\nAuthorization: Bearer abcdef\r\n\r\n";
  client.step = 7;  // the header arrives in pieces
  origin.in = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: s=1\r\n\r\nhello";
  origin.step = 3;
  run(relay);
  EXPECT_EQ(origin.out, "GET /hello HTTP/1.1\r\nHost: web.test:8443\r\nAuthorization: Bearer abcdef\r\n\r\n");
  EXPECT_EQ(client.out, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: s=1\r\n\r\nhello");
  ASSERT_EQ(g_exchanges.size(), 1u);
  const Exchange& e = g_exchanges[0];
  EXPECT_EQ(e.method, "GET");
  EXPECT_EQ(e.url, "https://web.test:8443/hello");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.resp_body, "hello");
  EXPECT_EQ(e.req_head.find("abcdef"), std::string::npos);
  EXPECT_NE(e.req_head.find("Authorization: \u2022\u2022\u2022\u2022 (13 bytes)"), std::string::npos);
  EXPECT_NE(e.resp_head.find("Set-Cookie: \u2022\u2022\u2022\u2022 (3 bytes)"), std::string::npos);
}

// A sink that takes nothing holds the fast relay to one piece read ahead; a
// sink that takes a few bytes at a time gets every byte in order, heads
// (held by the framer) and bodies alike, with the framing of each message
// intact across the pauses.
TEST_F(RelayTest, FastRelayHoldsOnePieceForASlowSinkAndLosesNothing) {
  const std::string body(100000, 'b');
  std::string requests = "POST /a HTTP/1.1\r\nHost: web.test\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body + "POST /b HTTP/1.1\r\nHost: web.test\r\nTransfer-Encoding: chunked\r\n\r\n" +
                         "5\r\nhello\r\n0\r\n\r\nGET /c HTTP/1.1\r\nHost: web.test\r\n\r\n";
  const std::string responses =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n\r\nto the end";
  for (size_t step : {size_t{1} << 20, size_t{1000}}) {
    SCOPED_TRACE(step);
    client = Pipe{};
    origin = Pipe{};
    HttpRelay relay("web.test", state_);
    client.in = requests;
    client.step = step;
    origin.room = 0;
    run(relay);
    EXPECT_EQ(origin.out, "");
    EXPECT_GE(client.in.size(), requests.size() - 16384) << "read past one piece while the origin took nothing";
    for (int i = 0; i < 100000 && origin.out.size() < requests.size(); ++i) {
      origin.room = 7;
      relay.pump(client, origin);
      ASSERT_FALSE(relay.failed());
    }
    EXPECT_EQ(origin.out, requests);
    origin.in = responses;
    origin.ended = true;
    client.room = 0;
    run(relay);
    for (int i = 0; i < 10000 && client.out.size() < responses.size(); ++i) {
      client.room = 3;
      relay.pump(client, origin);
    }
    EXPECT_EQ(client.out, responses);
    EXPECT_TRUE(relay.closing());
    EXPECT_FALSE(relay.failed());
  }
}

TEST_F(RelayTest, CredentialsKeptOnlyWhenThePersonChoseSo) {
  vc::mitm::InterceptState revealing(services_);
  revealing.reveal_credentials.store(true);
  {
    HttpRelay relay("web.test", revealing);
    relay.set_http_log(record, nullptr);
    client.in = "GET / HTTP/1.1\r\nHost: web.test\r\nCookie: id=7\r\n\r\n";
    origin.in = "HTTP/1.1 204 No Content\r\n\r\n";
    run(relay);
  }
  ASSERT_EQ(g_exchanges.size(), 1u);
  EXPECT_NE(g_exchanges[0].req_head.find("Cookie: id=7"), std::string::npos);
}

TEST_F(RelayTest, FastRelayReportsChunkedAtLastChunkAndUntilCloseAtEnd) {
  {
    HttpRelay relay("web.test", state_);
    relay.set_http_log(record, nullptr);
    client.in = "GET / HTTP/1.1\r\nHost: web.test\r\n\r\n";
    origin.in = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
    run(relay);
    EXPECT_TRUE(g_exchanges.empty());
    origin.in = "0\r\n\r\n";
    run(relay);
    ASSERT_EQ(g_exchanges.size(), 1u);
  }
  {
    HttpRelay relay("web.test", state_);
    relay.set_http_log(record, nullptr);
    client.in = "GET /x HTTP/1.1\r\nHost: web.test\r\n\r\n";
    origin.in = "HTTP/1.1 200 OK\r\n\r\nuntil the end";
    run(relay);
    EXPECT_EQ(g_exchanges.size(), 1u);
  }
  ASSERT_EQ(g_exchanges.size(), 2u);  // reported when the relay went away
  EXPECT_EQ(g_exchanges[1].resp_body, "until the end");
}

TEST_F(RelayTest, OriginCloseNotifyEndsAfterLastBytes) {
  HttpRelay relay("web.test", state_);
  client.in = "GET / HTTP/1.1\r\nHost: web.test\r\n\r\n";
  origin.in = "HTTP/1.1 200 OK\r\n\r\nbye";
  origin.ended = true;
  run(relay);
  EXPECT_EQ(client.out, "HTTP/1.1 200 OK\r\n\r\nbye");
  EXPECT_TRUE(relay.closing());
  EXPECT_FALSE(relay.failed());
}

struct AnswerCase {
  const char* name;
  const char* rules;
  const char* request;
  const char* expect_prefix;  // of what the client gets
  bool reaches_origin;
};

class LocalAnswerTest : public RelayTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LocalAnswerTest, AnswersOrForwards) {
  const AnswerCase& c = GetParam();
  install(c.rules);
  for (bool parsing : {false, true}) {
    SCOPED_TRACE(parsing ? "parsing mode" : "fast relay");
    if (parsing) {
      // A header rule that matches nothing puts the relay in the parsing mode.
      std::string rules = c.rules;
      rules.insert(rules.size() - 1, std::string(rules.size() > 2 ? "," : "") +
                                         R"("headerRewrites":[{"urlPattern":"^nomatch$","headerName":"X","value":"1"}])");
      install(rules);
    }
    client = Pipe{};
    origin = Pipe{};
    HttpRelay relay("web.test", state_);
    client.in = c.request;
    run(relay);
    EXPECT_EQ(client.out.rfind(c.expect_prefix, 0), 0u) << client.out;
    EXPECT_EQ(!origin.out.empty(), c.reaches_origin) << origin.out;
    if (!c.reaches_origin) {
      EXPECT_TRUE(relay.answered());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LocalAnswerTest,
    ::testing::Values(
        AnswerCase{"redirect_302", R"J({"urlRewrites":[{"pattern":"^https://web\\.test/old(.*)","replacement":"https://other.test/new$1","type":"302"}]})J",
                   "GET /old/a?b HTTP/1.1\r\nHost: web.test\r\n\r\n",
                   "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nLocation: https://other.test/new/a?b\r\n", false},
        AnswerCase{"redirect_307", R"({"urlRewrites":[{"pattern":"old","replacement":"https://x.test/","type":"307"}]})",
                   "GET /old HTTP/1.1\r\nHost: web.test\r\n\r\n", "HTTP/1.1 307 Temporary Redirect\r\n", false},
        AnswerCase{"reject_dict", R"({"urlRewrites":[{"pattern":"ads","replacement":"","type":"reject-dict"}]})",
                   "GET /ads HTTP/1.1\r\nHost: web.test\r\n\r\n",
                   "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n", false},
        AnswerCase{"reject_drop_says_nothing", R"({"urlRewrites":[{"pattern":"ads","replacement":"","type":"reject-drop"}]})",
                   "GET /ads HTTP/1.1\r\nHost: web.test\r\n\r\n", "", false},
        AnswerCase{"reject_404", R"({"urlRewrites":[{"pattern":"ads","replacement":"","type":"reject"}]})",
                   "GET /ads HTTP/1.1\r\nHost: web.test\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", false},
        AnswerCase{"location_with_crlf_is_not_answered",
                   R"J({"urlRewrites":[{"pattern":"^(.*)$","replacement":"https://x.test/\r\nSet-Cookie: a","type":"302"}]})J",
                   "GET /a HTTP/1.1\r\nHost: web.test\r\n\r\n", "", true},
        AnswerCase{"url_regex_rule_rejects", R"J({"route":{"rules":[{"type":"urlRegex","value":"^https://web\\.test/ads","action":"reject"}]}})J",
                   "GET /ads/1 HTTP/1.1\r\nHost: web.test\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n", false},
        AnswerCase{"user_agent_rule_rejects", R"({"route":{"rules":[{"type":"userAgent","value":"Bad*","action":"reject"}]}})",
                   "GET /a HTTP/1.1\r\nHost: web.test\r\nUser-Agent: BadBot/2\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n", false},
        AnswerCase{"url_regex_rule_of_another_policy_passes", R"({"route":{"rules":[{"type":"urlRegex","value":"ads","action":"direct"}]}})",
                   "GET /ads HTTP/1.1\r\nHost: web.test\r\n\r\n", "", true},
        AnswerCase{"body_kind_never_matches", R"({"urlRewrites":[{"pattern":".","replacement":"x","type":"body"}]})",
                   "GET /a HTTP/1.1\r\nHost: web.test\r\n\r\n", "", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RelayTest, HeaderKindRewritesTargetInPlace) {
  install(R"J({"urlRewrites":[{"pattern":"^https://web\\.test/v1/(.*)","replacement":"https://ignored.test/v2/$1","type":"header"}]})J");
  HttpRelay relay("web.test", state_);
  client.in = "GET /v1/items HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(relay);
  EXPECT_EQ(origin.out, "GET /v2/items HTTP/1.1\r\nHost: web.test\r\n\r\n");
  // A replacement naming a group that did not take part expands to nothing: no change.
  install(R"J({"urlRewrites":[{"pattern":"^https://web\\.test/(a)(b)","replacement":"$5","type":"header"}]})J");
  client = Pipe{};
  origin = Pipe{};
  HttpRelay second("web.test", state_);
  client.in = "GET /ab HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(second);
  EXPECT_EQ(origin.out, "GET /ab HTTP/1.1\r\nHost: web.test\r\n\r\n");
}

class MapLocalTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    char tmpl[] = "/tmp/vindle-maplocal-XXXXXX";
    dir_ = mkdtemp(tmpl);
    mkdir((dir_ + "/MapLocal").c_str(), 0700);
    std::ofstream(dir_ + "/MapLocal/a.JSON") << R"({"local":true})";
    std::ofstream(dir_ + "/secret.txt") << "outside";
    symlink((dir_ + "/secret.txt").c_str(), (dir_ + "/MapLocal/link.txt").c_str());
    mkdir((dir_ + "/MapLocal/sub").c_str(), 0700);
    folders_.set_map_local(dir_.c_str());
  }
  void TearDown() override {
    folders_.set_map_local(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
    RelayTest::TearDown();
  }
  std::string serve(const char* file) {
    install(std::string(R"({"mapLocal":[{"urlPattern":"/api","file":")") + file + "\"}]}");
    client = Pipe{};
    origin = Pipe{};
    HttpRelay relay("web.test", state_);
    client.in = "GET /api HTTP/1.1\r\nHost: web.test\r\n\r\n";
    run(relay);
    return client.out;
  }
  std::string dir_;
};

TEST_F(MapLocalTest, ServesFilesInsideTheFolderOnly) {
  std::string out = serve("a.JSON");
  EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\nProxy-Connection: "
                 "close\r\nConnection: close\r\n\r\n{\"local\":true}");
  EXPECT_TRUE(origin.out.empty());
  for (const char* unsafe : {"../secret.txt", "link.txt", "sub", "missing.txt"}) {
    SCOPED_TRACE(unsafe);
    EXPECT_EQ(serve(unsafe), "");
    EXPECT_EQ(origin.out.rfind("GET /api", 0), 0u);  // went to the origin instead
  }
  std::string absolute = serve((dir_ + "/secret.txt").c_str());
  EXPECT_EQ(absolute, "");
}

TEST_F(RelayTest, HeaderRulesAddDeleteReplace) {
  install(R"({"headerRewrites":[
    {"urlPattern":"web","headerName":"X-Added","value":"yes","behavior":"header-add"},
    {"urlPattern":"web","headerName":"X-Dup","behavior":"header-del"},
    {"urlPattern":"web","headerName":"X-Missing","value":"now","behavior":"header-replace"},
    {"urlPattern":"web","headerName":"User-Agent","value":"curl","behavior":"header-replace-regex"},
    {"urlPattern":"web","headerName":"Bad Name","value":"x"},
    {"urlPattern":"web","headerName":"X-Split","value":"a\r\nInjected: 1"}]})");
  HttpRelay relay("web.test", state_);
  client.in = "GET / HTTP/1.1\r\nHost: web.test\r\nX-Dup: 1\r\nUser-Agent: curl/8.0\r\nX-Dup: 2\r\nX-Dup: 3\r\n\r\n";
  run(relay);
  EXPECT_EQ(origin.out,
            "GET / HTTP/1.1\r\nHost: web.test\r\nUser-Agent: curl/8.0\r\nX-Added: yes\r\nX-Missing: now\r\n\r\n");
}

TEST_F(RelayTest, JsonReplaceOnChunkedResponseSetsContentLength) {
  install(R"({"bodyRewrites":[{"urlPattern":"/data","type":"json-replace","path":"user.name","value":"\"bob\""}]})");
  HttpRelay relay("web.test", state_);
  client.in = "GET /data HTTP/1.1\r\nHost: web.test\r\n\r\n";
  origin.in = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
              "b\r\n{\"user\":{\"n\r\nB\r\name\":\"al\"}}\r\n0\r\n\r\n";
  origin.step = 5;
  run(relay);
  EXPECT_EQ(client.out,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 23\r\n\r\n{\"user\":{\"name\":\"bob\"}}");
}

TEST_F(RelayTest, PipelinedRequestsAfterCollectedMessageAreKept) {
  install(R"({"bodyRewrites":[{"urlPattern":"/post","direction":"request","type":"replace-regex","findPattern":"a","replacement":"b"}]})");
  HttpRelay relay("web.test", state_);
  client.in = "POST /post HTTP/1.1\r\nHost: web.test\r\nContent-Length: 3\r\n\r\naaaGET /next HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(relay);
  EXPECT_EQ(origin.out,
            "POST /post HTTP/1.1\r\nHost: web.test\r\nContent-Length: 3\r\n\r\nbbbGET /next HTTP/1.1\r\nHost: web.test\r\n\r\n");
}

TEST_F(RelayTest, BodilessResponsesDoNotSwallowTheNext) {
  install(R"({"headerRewrites":[{"urlPattern":".","headerName":"X-Seen","value":"1","direction":"response"}]})");
  HttpRelay relay("web.test", state_);
  client.in = "HEAD / HTTP/1.1\r\nHost: web.test\r\n\r\n";
  origin.in = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"
              "HTTP/1.1 304 Not Modified\r\n\r\n"
              "HTTP/1.1 204 No Content\r\n\r\n";
  run(relay);
  EXPECT_EQ(client.out,
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Seen: 1\r\n\r\n"
            "HTTP/1.1 304 Not Modified\r\nX-Seen: 1\r\n\r\n"
            "HTTP/1.1 204 No Content\r\nX-Seen: 1\r\n\r\n");
}

// Each response is framed by the method of the request it answers, in order:
// a HEAD sent before a GET on the same connection has a bodiless answer even
// though the GET was read last.
TEST_F(RelayTest, PipelinedResponsesFollowTheirOwnRequestsMethod) {
  install(R"({"headerRewrites":[{"urlPattern":".","headerName":"X-Seen","value":"1","direction":"response"}]})");
  HttpRelay relay("web.test", state_);
  client.in = "HEAD / HTTP/1.1\r\nHost: web.test\r\n\r\nGET /x HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(relay);  // both requests reach the origin before it answers
  ASSERT_EQ(origin.out, "HEAD / HTTP/1.1\r\nHost: web.test\r\n\r\nGET /x HTTP/1.1\r\nHost: web.test\r\n\r\n");
  origin.in = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  run(relay);
  EXPECT_EQ(client.out,
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Seen: 1\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Seen: 1\r\n\r\nhello");
}

// The same with an answer to HEAD whose length would cover the next answer
// whole: read as a body, the next head would pass without the rule.
TEST_F(RelayTest, AnAnswerToHeadNeverTakesTheNextAnswerAsItsBody) {
  install(R"({"headerRewrites":[{"urlPattern":".","headerName":"X-Seen","value":"1","direction":"response"}]})");
  HttpRelay relay("web.test", state_);
  client.in = "HEAD / HTTP/1.1\r\nHost: web.test\r\n\r\nGET /x HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(relay);
  origin.in = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  run(relay);
  EXPECT_EQ(client.out,
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Seen: 1\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Seen: 1\r\n\r\nhello");
  EXPECT_FALSE(relay.failed());
}

// Whether the relay copies messages (no rules) or reads them (rules are
// active), what two parsers could read two ways never passes: a request is
// answered 400 and nothing of it reaches the origin (a request hidden in a
// body never reaches it as a request of its own); a response ends the
// exchange and nothing of it reaches the client.
TEST_F(RelayTest, AmbiguousOrMalformedHeadsAreRefused) {
  const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string response;
    // What may reach the origin before the refusal (a chunked head goes on
    // before its body is read, unless the body came with it).
    std::vector<std::string> forwarded = {""};
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: web.test\r\n\r\n";
  const std::string hidden = "GET /admin HTTP/1.1\r\nHost: web.test\r\n\r\n";
  const std::string chunked_head = "POST / HTTP/1.1\r\nHost: web.test\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"request with two Content-Length lines",
       "POST / HTTP/1.1\r\nHost: web.test\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", ""},
      {"request with CL and TE hiding a request",
       "POST / HTTP/1.1\r\nHost: web.test\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           hidden,
       ""},
      {"request with a last coding other than chunked",
       "POST / HTTP/1.1\r\nHost: web.test\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + hidden, ""},
      {"request with a folded line", "GET / HTTP/1.1\r\nHost: web.test\r\nX: a\r\n b\r\n\r\n", ""},
      {"request with bare LF lines", "GET / HTTP/1.1\nHost: web.test\n\n", ""},
      {"request with one bare LF line", "GET / HTTP/1.1\r\nHost: web.test\nX: 1\r\n\r\n", ""},
      {"overlong request head", "GET / HTTP/1.1\r\nX-Long: " + std::string(70000, 'a'), ""},
      {"malformed chunk hiding a request", chunked_head + "5x\r\n0\r\n\r\n" + hidden, "", {chunked_head, ""}},
      {"bare LF head after a chunked request", chunked_head + "0\r\n\r\nGET /admin HTTP/1.1\nHost: web.test\n\n", "",
       {chunked_head + "0\r\n\r\n"}},
      {"response with CL and TE", get,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxxx\r\n0\r\n\r\n", {get}},
      {"response with two lengths", get, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nxxxx", {get}},
  };
  const char* modes[] = {
      "{}",
      R"({"bodyRewrites":[{"urlPattern":".","findPattern":"x","replacement":"y"}],
          "headerRewrites":[{"urlPattern":".","headerName":"X-Seen","value":"1","direction":"response"}]})",
      R"({"headerRewrites":[{"urlPattern":".","headerName":"X-Seen","value":"1","direction":"request"}]})",
  };
  for (const char* mode : modes) {
    install(mode);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with rules " + mode);
      client = Pipe{};
      origin = Pipe{};
      HttpRelay relay("web.test", state_);
      client.in = c.request;
      origin.in = c.response;
      run(relay);
      std::string forwarded = origin.out;
      if (size_t seen = forwarded.find("X-Seen: 1\r\n"); seen != std::string::npos) forwarded.erase(seen, 11);
      EXPECT_NE(std::find(c.forwarded.begin(), c.forwarded.end(), forwarded), c.forwarded.end()) << forwarded;
      EXPECT_EQ(client.out, c.response.empty() ? kBadRequest : "");
      EXPECT_TRUE(relay.closing() || relay.failed());
    }
  }
}

// After a 101 both directions carry the new protocol, framed by neither
// HTTP reader, whether the relay copies or reads messages.
TEST_F(RelayTest, SwitchedProtocolsPassUnframedBothWays) {
  const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: web.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  const std::string to_client("\x81\x02hi\n\n", 6), to_origin("\x82\x03\r\n\0", 5);
  for (const char* mode : {"{}", R"({"headerRewrites":[{"urlPattern":"nothing","headerName":"X","value":"1"}]})"}) {
    SCOPED_TRACE(mode);
    install(mode);
    client = Pipe{};
    origin = Pipe{};
    HttpRelay relay("web.test", state_);
    client.in = upgrade;
    origin.in = switched + to_client;
    run(relay);
    client.in = to_origin;
    run(relay);
    EXPECT_EQ(origin.out, upgrade + to_origin);
    EXPECT_EQ(client.out, switched + to_client);
    EXPECT_FALSE(relay.failed());
  }
}

TEST_F(RelayTest, LargeBodyBeyondMessageCapIsRelayedAndDeclined) {
  install(R"({"bodyRewrites":[{"urlPattern":".","findPattern":"x","replacement":"y"}]})");
  HttpRelay relay("web.test", state_);
  std::string body(600 * 1024, 'x');
  client.in = "GET / HTTP/1.1\r\nHost: web.test\r\n\r\n";
  origin.in = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("96000\r\n") + body + "\r\n0\r\n\r\n";
  origin.step = 16384;
  run(relay);
  for (int i = 0; i < 100 && !origin.in.empty(); ++i) run(relay);
  EXPECT_EQ(client.out.size(), 47 + 7 + body.size() + 7);
  EXPECT_EQ(client.out.find('y'), std::string::npos);
}

// An origin that ends while a response is collected for a rewrite: what came
// goes on unchanged, for a sized body and a chunked one, in any piece size.
TEST_F(RelayTest, OriginEndingMidCollectionSendsWhatCame) {
  install(R"({"bodyRewrites":[{"urlPattern":".","findPattern":"x","replacement":"y"}]})");
  const std::string responses[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nxxxx",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nxxxx\r\n",
  };
  for (const std::string& response : responses) {
    for (size_t step : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      HttpRelay relay("web.test", state_);
      client = Pipe();
      origin = Pipe();
      client.in = "GET / HTTP/1.1\r\nHost: web.test\r\n\r\n";
      origin.in = response;
      origin.step = step;
      origin.ended = true;
      for (int i = 0; i < 8; ++i) run(relay);
      EXPECT_EQ(client.out, response) << "piece " << step;
    }
  }
}

// ---- scripts ---------------------------------------------------------------

class ScriptTest : public RelayTest {
 protected:
  // Script rules come with the configuration, as the engine reads them.
  void rules(const std::string& scripts) {
    state_.set_script_sink(record_script, nullptr);
    install(R"({"scripts":[)" + scripts + "]}");
  }
};

// Two engines in one process: each one's relays read its own rules, hand
// messages to its own script sink, park in its own list and count in its own
// state; relays of a state of no engine see none of it.
TEST_F(ScriptTest, EnginesKeepTheirOwnRulesSinksAndCounters) {
  vc_engine_t* a = vc_engine_new();
  vc_engine_t* b = vc_engine_new();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  vc::ConfigPtr cfg(vc_config_parse(R"({"route":{"rules":[{"type":"urlRegex","value":"/ads","action":"reject"}]},
      "scripts":[{"type":"http-request","pattern":"/hook","scriptPath":"a.js"}]})"));
  ASSERT_TRUE(cfg);
  vc::mitm::install_rules(a, cfg.get());
  vc::mitm::install_rules(b, nullptr);
  vc_engine_set_script_callback(a, record_script, nullptr);
  state_.set_script_sink(nullptr, nullptr);
  struct Row {
    vc_engine_t* engine;
    bool rejects;
    size_t scripts;
  };
  auto state_of = [this](vc_engine_t* engine) -> vc::mitm::InterceptState& {
    return engine != nullptr ? *vc::mitm::intercept_state_of(engine) : state_;
  };
  for (const Row& row : {Row{a, true, 1}, Row{b, false, 0}, Row{nullptr, false, 0}}) {
    SCOPED_TRACE(row.engine == a ? "a" : row.engine == b ? "b" : "detached");
    g_scripts.clear();
    client = Pipe{};
    origin = Pipe{};
    {
      HttpRelay relay("web.test", state_of(row.engine));
      client.in = "GET /ads HTTP/1.1\r\nHost: web.test\r\n\r\n";
      run(relay);
      EXPECT_EQ(relay.answered(), row.rejects);
      EXPECT_EQ(client.out.rfind("HTTP/1.1 403", 0) == 0, row.rejects) << client.out;
    }
    client = Pipe{};
    HttpRelay hooked("web.test", state_of(row.engine));
    client.in = "GET /hook HTTP/1.1\r\nHost: web.test\r\n\r\n";
    run(hooked);
    EXPECT_EQ(g_scripts.size(), row.scripts);
    EXPECT_EQ(hooked.state(false) == vc::mitm::DirState::kParked, row.scripts == 1);
    size_t held = 0;
    vc_mitm_stats(row.engine, nullptr, &held, nullptr);
    EXPECT_EQ(held > 0, row.scripts == 1);  // only a's parked request is held
    EXPECT_EQ(vc::mitm::parked_relays(state_of(row.engine)), row.scripts);
    EXPECT_EQ(vc::mitm::parked_relays(state_), 0u);  // the state of no engine parks nothing
    if (row.scripts == 1) vc::mitm::discard_script(state_of(row.engine), id_of(g_scripts[0].json));
  }
  vc_engine_free(a);
  vc_engine_free(b);
}

TEST_F(ScriptTest, MockWithStatusZeroAnswersPlainText) {
  rules(R"({"type":"http-request","pattern":"/mock","scriptPath":"hook.js"})");
  HttpRelay relay("web.test", state_);
  client.in = "GET /mock HTTP/1.1\r\nHost: web.test\r\nX-A: 1\r\n\r\n";
  run(relay);
  ASSERT_EQ(g_scripts.size(), 1u);
  EXPECT_NE(g_scripts[0].json.find(R"("kind":0,"url":"https://web.test/mock","method":"GET","scriptPath":"hook.js")"),
            std::string::npos);
  EXPECT_NE(g_scripts[0].json.find(R"("headers":{"Host":"web.test","X-A":"1"})"), std::string::npos);
  EXPECT_EQ(relay.state(false), vc::mitm::DirState::kParked);
  post(id_of(g_scripts[0].json), 2, 0, nullptr, nullptr, nullptr,
                        reinterpret_cast<const uint8_t*>("hi"), 2);
  EXPECT_FALSE(relay.script_poll(sys_now()));
  run(relay);
  EXPECT_EQ(client.out, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_TRUE(origin.out.empty());
  EXPECT_TRUE(relay.closing());
}

// A relay of an engine's state gets its result as a task on that engine's
// loop: nothing waits in the polled list, and the task resumes the message.
TEST_F(ScriptTest, ResultForAnEngineRelayIsPostedToItsLoop) {
  int err = 0;
  vc_loop_t* loop = vc_loop_new(&err);
  ASSERT_NE(loop, nullptr) << err;
  {
    vc::mitm::InterceptState state(services_, &loop);
    vc::ConfigPtr cfg(vc_config_parse(R"({"scripts":[{"type":"http-request","pattern":"/mock","scriptPath":"m.js"}]})"));
    ASSERT_TRUE(cfg);
    state.install(vc::mitm::build_rules(cfg.get()));
    state.set_script_sink(record_script, nullptr);
    HttpRelay relay("web.test", state);
    client.in = "GET /mock HTTP/1.1\r\nHost: web.test\r\n\r\n";
    run(relay);
    ASSERT_EQ(g_scripts.size(), 1u);
    ASSERT_EQ(vc::mitm::parked_relays(state), 1u);
    uint64_t id = id_of(g_scripts[0].json);
    std::thread host([this, id] {
      post(id, 2, 0, nullptr, nullptr, nullptr, reinterpret_cast<const uint8_t*>("hi"), 2);
    });
    host.join();
    EXPECT_TRUE(relay.script_poll(sys_now()));  // not in the polled list: still waiting
    vc_loop_post(loop, [loop] { vc_loop_stop(loop); });
    vc_loop_run(loop);  // runs the result task, then the stop
    EXPECT_EQ(relay.state(false), vc::mitm::DirState::kSend);
    EXPECT_EQ(vc::mitm::parked_relays(state), 0u);
    run(relay);
    EXPECT_EQ(client.out, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_TRUE(origin.out.empty());
    // A second post for the same id finds nobody waiting.
    post(id, 2, 0, nullptr, nullptr, nullptr, nullptr, 0);
  }
  vc_loop_destroy(loop);
}

TEST_F(ScriptTest, NoAnswerPassesAtDeadlineAndLatePostIsDropped) {
  rules(R"({"type":"http-request","pattern":"/slow","scriptPath":"hook.js","timeout":2.5})");
  HttpRelay relay("web.test", state_);
  client.in = "GET /slow HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(relay);
  ASSERT_EQ(g_scripts.size(), 1u);
  uint64_t id = id_of(g_scripts[0].json);
  EXPECT_TRUE(relay.script_poll(sys_now()));  // still waiting
  EXPECT_FALSE(relay.script_poll(sys_now() + 2500));
  run(relay);
  EXPECT_EQ(origin.out, "GET /slow HTTP/1.1\r\nHost: web.test\r\n\r\n");
  post(id, 2, 200, nullptr, nullptr, nullptr, nullptr, 0);
  vc::mitm::ScriptResult r;
  EXPECT_FALSE(vc::mitm::take_script_result(state_, id, r));
  post(987654321, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);  // never issued
  EXPECT_FALSE(vc::mitm::take_script_result(state_, 987654321, r));
}

TEST_F(ScriptTest, ModifiedResponseAndCrossHostRedirect) {
  rules(R"({"type":"http-response","pattern":"/resp","scriptPath":"hook.js"},)"
        R"({"type":"http-request","pattern":"/away","scriptPath":"hook.js"})");
  {
    HttpRelay relay("web.test", state_);
    client.in = "GET /resp HTTP/1.1\r\nHost: web.test\r\n\r\n";
    origin.in = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    run(relay);
    ASSERT_EQ(g_scripts.size(), 1u);
    EXPECT_EQ(g_scripts[0].body, "abc");
    EXPECT_NE(g_scripts[0].json.find("\"requiresBody\":1"), std::string::npos);
    post(id_of(g_scripts[0].json), 1, 0, nullptr, nullptr, R"({"X-New":"1","Bad\nName":"x"})",
                          reinterpret_cast<const uint8_t*>("changed"), 7);
    relay.script_poll(sys_now());
    run(relay);
    EXPECT_EQ(client.out, "HTTP/1.1 200 OK\r\nX-New: 1\r\nContent-Length: 7\r\n\r\nchanged");
  }
  client = Pipe{};
  origin = Pipe{};
  HttpRelay relay("web.test", state_);
  client.in = "GET /away HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(relay);
  ASSERT_EQ(g_scripts.size(), 2u);
  post(id_of(g_scripts[1].json), 1, 0, "https://other.test/x", nullptr, nullptr, nullptr, 0);
  relay.script_poll(sys_now());
  run(relay);
  EXPECT_EQ(client.out.rfind("HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nLocation: https://other.test/x\r\n", 0), 0u);
  EXPECT_TRUE(origin.out.empty());
}

TEST_F(ScriptTest, ShedSendsParkedMessagesOnUnchanged) {
  rules(R"({"type":"http-request","pattern":"/held","scriptPath":"hook.js"})");
  HttpRelay relay("web.test", state_);
  client.in = "GET /held HTTP/1.1\r\nHost: web.test\r\n\r\n";
  run(relay);
  EXPECT_EQ(vc::mitm::parked_relays(state_), 1u);
  EXPECT_EQ(vc::mitm::shed(state_), 1u);
  run(relay);
  EXPECT_EQ(origin.out, "GET /held HTTP/1.1\r\nHost: web.test\r\n\r\n");
  EXPECT_EQ(vc::mitm::parked_relays(state_), 0u);
}

// A message script the owner runs itself: it sees every message held whole,
// and its verdict applies at once, or (later) when the owner hands it over.
class EveryMessage final : public vc::mitm::MessageScript {
 public:
  int action = vc::mitm::kScriptPass;
  bool on_response = false;  // the verdict is for responses; requests pass
  bool later = false;        // answers kScriptPending and keeps the verdict in `waiting`
  std::vector<std::string> seen;
  std::vector<std::pair<bool, vc::mitm::ScriptResult>> waiting;  // (a response, the verdict)
  vc::mitm::ScriptResult run(const Message& m) override {
    vc::mitm::ScriptResult r = verdict(m);
    if (!later) return r;
    waiting.emplace_back(m.response, r);
    r = {};
    r.action = vc::mitm::kScriptPending;
    return r;
  }

 private:
  vc::mitm::ScriptResult verdict(const Message& m) {
    seen.push_back(std::string(m.response ? "response " : "request ") + std::string(m.url) + " " + std::string(m.body));
    vc::mitm::ScriptResult r;
    if (m.response != on_response) return r;
    r.action = action;
    if (action == vc::mitm::kScriptModify) {
      r.body = "new";
      r.has_body = true;
    }
    return r;
  }
};

TEST_F(RelayTest, AMessageScriptJudgesEveryMessageAtOnce) {
  const std::string get = "GET /a HTTP/1.1\r\nHost: web.test\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Row {
    const char* name;
    int action;
    bool on_response;
    std::string request;
    std::string to_origin, to_client;
    bool failed, answered;
    size_t seen;
  };
  const Row rows[] = {
      {"pass sees both messages", vc::mitm::kScriptPass, false, get, get, ok, false, false, 2},
      {"a changed request body is framed by its length", vc::mitm::kScriptModify, false,
       "POST /a HTTP/1.1\r\nHost: web.test\r\nContent-Length: 3\r\n\r\nold",
       "POST /a HTTP/1.1\r\nHost: web.test\r\nContent-Length: 3\r\n\r\nnew", ok, false, false, 2},
      {"a changed response", vc::mitm::kScriptModify, true, get, get,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew", false, false, 2},
      {"a rejected request goes nowhere and ends the session", vc::mitm::kScriptReject, false, get, "", "", false,
       true, 1},
      {"a rejected response fails the session", vc::mitm::kScriptReject, true, get, get, "", true, false, 2},
      // RFC 9112 section 2.2, in the parsing mode as in the fast relay.
      {"empty lines before a request are dropped", vc::mitm::kScriptPass, false, "\r\n\r\n" + get, get, ok, false,
       false, 2},
      // Its client sends the body only after "100 Continue": the head goes on.
      {"a request expecting 100 Continue passes unscripted", vc::mitm::kScriptModify, false,
       "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
       "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", ok, false, false, 1},
  };
  for (const Row& row : rows) {
    for (auto [step, later] : {std::pair{size_t{1}, false}, std::pair{size_t{1} << 20, false},
                               std::pair{size_t{1}, true}, std::pair{size_t{1} << 20, true}}) {
      SCOPED_TRACE(std::string(row.name) + " in steps of " + std::to_string(step) +
                   (later ? ", the verdict handed over later" : ""));
      client = Pipe{};
      origin = Pipe{};
      EveryMessage script;
      script.action = row.action;
      script.on_response = row.on_response;
      script.later = later;
      HttpRelay relay("web.test", state_);
      relay.set_message_script(&script);
      // Runs the relay, handing over each verdict it waits for; a message
      // that waits goes nowhere until then.
      auto settle = [&] {
        run(relay);
        while (!script.waiting.empty()) {
          auto [response, verdict] = script.waiting.front();
          script.waiting.erase(script.waiting.begin());
          EXPECT_EQ(response ? client.out : origin.out, "") << "a waiting message moved";
          EXPECT_TRUE(relay.take_message_result(response, verdict));
          EXPECT_FALSE(relay.take_message_result(response, verdict)) << "a verdict applied twice";
          run(relay);
        }
      };
      client.in = row.request;
      client.step = step;
      settle();
      if (!relay.answered()) {
        origin.in = ok;
        settle();
      }
      EXPECT_EQ(origin.out, row.to_origin);
      EXPECT_EQ(client.out, row.to_client);
      EXPECT_EQ(relay.failed(), row.failed);
      EXPECT_EQ(relay.answered(), row.answered);
      EXPECT_EQ(script.seen.size(), row.seen);
      ASSERT_FALSE(script.seen.empty());
      EXPECT_EQ(script.seen[0], row.seen == 1 && !row.answered ? "response https://web.test/a ok"
                                : row.request.starts_with("POST")  ? "request https://web.test/a old"
                                                                   : "request https://web.test/a ");
    }
  }
}

}  // namespace
