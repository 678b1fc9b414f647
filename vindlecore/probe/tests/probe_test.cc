// The group prober and the standalone probes against scripted loopback peers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "engine/engine_state.h"
#include "engine/pending_parts.h"
#include "probe/probe.h"
#include "route/policy.h"
#include "testing/log_capture.h"
#include "testing/thread_log.h"
#include "testing/net_helpers.h"
#include "testing/services.h"

namespace {

using namespace std::chrono_literals;
using vc::testing::LogCapture;
using vc::testing::ScriptedServer;

// ---- pure parts ----------------------------------------------------------

TEST(ProbeTestUrl, Endpoints) {
  struct Row {
    const char* name;
    const char* url;
    const char* host;
    uint16_t port;
    const char* path;
    bool secure;
  } rows[] = {
      {"http_with_path", "http://h.test/gen", "h.test", 80, "/gen", false},
      {"https_port_and_path", "https://h:8443/ping", "h", 8443, "/ping", true},
      {"https_scheme_only", "https://", vc::probe::kDefaultTestHost, 443, vc::probe::kDefaultTestPath, true},
      {"no_path", "http://h.test", "h.test", 80, "/", false},
      {"bad_port_keeps_default", "http://h.test:99999/x", "h.test", 80, "/x", false},
      {"ipv6_literal", "http://[::1]:8080/a", "::1", 8080, "/a", false},
      {"other_scheme", "ftp://h.test/x", vc::probe::kDefaultTestHost, 80, vc::probe::kDefaultTestPath, false},
      {"scheme_case_matters", "HTTPS://h.test/x", vc::probe::kDefaultTestHost, 80, vc::probe::kDefaultTestPath, false},
      {"empty", "", vc::probe::kDefaultTestHost, 80, vc::probe::kDefaultTestPath, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto ep = vc::probe::parse_test_url(r.url);
    EXPECT_STREQ(ep.host, r.host);
    EXPECT_EQ(ep.port, r.port);
    EXPECT_STREQ(ep.path, r.path);
    EXPECT_EQ(ep.secure, r.secure);
  }
  std::string long_host = "http://" + std::string(300, 'a') + "/x";
  auto ep = vc::probe::parse_test_url(long_host.c_str());
  EXPECT_STREQ(ep.host, vc::probe::kDefaultTestHost);
  EXPECT_EQ(ep.port, 80);
}

TEST(ProbeHttpStatus, FirstBytes) {
  struct Row {
    const char* bytes;
    int status;
  } rows[] = {
      {"HTTP/1.1 204 No Content\r\n", 204},
      {"HTTP/1.0 503 Unavailable", 503},
      {"HTTP/1.1   200 OK", 200},
      {"HTTP/1.1 2", 0},             // too short to tell
      {"HTTP/1.1          ", 0},     // status not there yet
      {"SSH-2.0-OpenSSH_9.2", -1},   // not HTTP
      {"\x15\x03\x03\x01\x02\x02\x28xxxxx", -1},  // a TLS record
      {"HTTP/1.1 abc Bad", -1},
      {"HTTP/2 200 xxxxxx", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bytes);
    EXPECT_EQ(vc::probe::http_status(r.bytes, strlen(r.bytes)), r.status);
  }
}

TEST(ProbeContentLength, HeaderValues) {
  struct Row {
    const char* header;
    int64_t value;
  } rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 5},
      {"HTTP/1.1 200 OK\r\ncontent-length:\t 12\r\n\r\n", 12},
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 999999\r\n\r\n", 65536},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", -1},  // ambiguous
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\nContent-Length: 5\n\n", -1},  // bare LF lines
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", -1},  // the head is not whole
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.header);
    EXPECT_EQ(vc_probe_http_content_length(reinterpret_cast<const uint8_t*>(r.header), strlen(r.header)), r.value);
  }
  EXPECT_EQ(vc_probe_http_content_length(nullptr, 0), -1);
}

// ---- scripted peers --------------------------------------------------------

// Reads one header block ending in an empty line, byte by byte.
std::string read_header(int fd) {
  std::string h;
  char c;
  while (h.size() < 8192 && ::recv(fd, &c, 1, 0) == 1) {
    h.push_back(c);
    if (h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  return h;
}

// An HTTP CONNECT proxy that answers the tunnelled request itself.
struct ConnectProxy {
  std::function<void(int, const std::string& connect, const std::string& first_bytes)> answer;
  std::atomic<int> connections{0};
  std::atomic<bool> saw_eof{false};
  ScriptedServer server{[this](int fd) {
    ++connections;
    std::string connect = read_header(fd);
    vc::testing::send_text(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    std::string first = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    answer(fd, connect, first);
    char c;
    if (::recv(fd, &c, 1, 0) == 0) saw_eof = true;
  }};
  explicit ConnectProxy(std::function<void(int, const std::string&, const std::string&)> a) : answer(std::move(a)) {}
};

std::function<void(int, const std::string&, const std::string&)> reply_after(std::chrono::milliseconds delay,
                                                                               std::string text) {
  return [delay, text](int fd, const std::string&, const std::string&) {
    std::this_thread::sleep_for(delay);
    vc::testing::send_text(fd, text);
  };
}

// A handle that looks like a running engine to the prober, without a loop.
class ProberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    named_log_.emplace(log_);
  }
  void TearDown() override {
    vc_group_prober_reset(engine_);
    if (engine_ != nullptr) {
      driving_.reset();
      delete engine_;
    }
    named_log_.reset();
  }
  vc_config_t* run(const std::string& json) {
    configs_.emplace_back(vc_config_parse(json.c_str()));
    EXPECT_TRUE(configs_.back() != nullptr) << json;
    if (engine_ == nullptr) {
      engine_ = new vc_engine(vc::testing::test_services()->shared);
      engine_->is_running.store(1);
      engine_->log.set(&LogCapture::sink, &log_);
      engine_->log.set_threshold(VC_LOG_TRACE);
      driving_ = std::make_unique<vc::EngineThread>(engine_);  // the test's thread drives its prober
    }
    engine_->config.store(configs_.back().get());
    return configs_.back().get();
  }
  // Ticks until the group's cycle is over (every latency is set) or the limit.
  void tick_until_done(vc_policy_group_t& g, std::chrono::milliseconds limit = 8000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      vc_group_prober_tick(engine_);
      bool done = true;
      for (int i = 0; i < g.member_count; ++i)
        if (vc::group_latency(&g, i) == -1) done = false;
      if (done) {
        vc_group_prober_tick(engine_);  // the pass that ends the cycle
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  static std::string http_member(const char* tag, int port) {
    return std::string(R"({"type":"http","tag":")") + tag + R"(","server":"127.0.0.1","port":)" +
           std::to_string(port) + "}";
  }

  LogCapture log_;
  std::optional<vc::testing::ThreadLog> named_log_;  // the layers on this thread log here
  vc_engine_t* engine_ = nullptr;
  std::unique_ptr<vc::EngineThread> driving_;
  std::vector<vc::ConfigPtr> configs_;
};

TEST_F(ProberTest, MemberResults) {
  ConnectProxy ok(reply_after(35ms, "HTTP/1.1 204 No Content\r\n\r\n"));
  ConnectProxy unavailable(reply_after(0ms, "HTTP/1.1 503 Service Unavailable\r\n\r\n"));
  ConnectProxy garbage(reply_after(0ms, "SSH-2.0-OpenSSH_9.2\r\n"));
  ConnectProxy silent(reply_after(5500ms, ""));
  int closed = vc::testing::free_port();
  std::string request;
  ok.answer = [&request](int fd, const std::string&, const std::string& first) {
    request = first;
    std::this_thread::sleep_for(35ms);
    vc::testing::send_text(fd, "HTTP/1.1 204 No Content\r\n\r\n");
  };
  vc_config_t* cfg = run(R"({"outbound":{"type":"direct"},"outbounds":[)" + http_member("ok", ok.server.port()) + "," +
                         http_member("unavailable", unavailable.server.port()) + "," +
                         http_member("garbage", garbage.server.port()) + "," +
                         http_member("silent", silent.server.port()) + "," + http_member("closed", closed) +
                         R"(],"policyGroups":[{"name":"G","type":"fallback","testUrl":"http://probe.test/gen",)"
                         R"("members":["ok","unavailable","garbage","silent","closed","direct","nosuch"]}]})");
  vc_policy_group_t& g = cfg->groups[0];
  tick_until_done(g);
  EXPECT_GE(vc::group_latency(&g, 0), 1);
  EXPECT_EQ(vc::group_latency(&g, 1), -2);
  EXPECT_EQ(vc::group_latency(&g, 2), -2);
  EXPECT_EQ(vc::group_latency(&g, 3), -2);  // nothing within 5 s
  EXPECT_EQ(vc::group_latency(&g, 4), -2);
  EXPECT_EQ(vc::group_latency(&g, 5), 0);  // direct: not probed
  EXPECT_EQ(vc::group_latency(&g, 6), 0);
  EXPECT_EQ(request, "HEAD /gen HTTP/1.1\r\nHost: probe.test\r\nUser-Agent: curl/7.64.1\r\nAccept: */*\r\n\r\n");
  EXPECT_TRUE(log_.contains("[GROUP] G probing 7 members via probe.test:80"));
}

// Each group's cycle is its own, however long the names: two groups whose
// names differ only after their 70th byte keep their own members' results.
TEST_F(ProberTest, GroupsWithLongSimilarNamesAreProbedApart) {
  ConnectProxy ok(reply_after(0ms, "HTTP/1.1 204 No Content\r\n\r\n"));
  ConnectProxy unavailable(reply_after(0ms, "HTTP/1.1 503 Service Unavailable\r\n\r\n"));
  const std::string stem(70, 'g');
  vc_config_t* cfg = run(R"({"outbounds":[)" + http_member("ok", ok.server.port()) + "," +
                         http_member("unavailable", unavailable.server.port()) +
                         R"(],"policyGroups":[{"name":")" + stem + R"(-first","type":"fallback",)"
                         R"("testUrl":"http://probe.test/","members":["ok"]},{"name":")" + stem +
                         R"(-second","type":"fallback","testUrl":"http://probe.test/","members":["unavailable"]}]})");
  ASSERT_EQ(cfg->groups.size(), 2u);
  vc_policy_group_t& first = cfg->groups[0];
  vc_policy_group_t& second = cfg->groups[1];
  auto end = std::chrono::steady_clock::now() + 8s;
  while ((vc::group_latency(&first, 0) == -1 || vc::group_latency(&second, 0) == -1) &&
         std::chrono::steady_clock::now() < end) {
    vc_group_prober_tick(engine_);
    std::this_thread::sleep_for(2ms);
  }
  vc_group_prober_tick(engine_);
  EXPECT_GE(vc::group_latency(&first, 0), 1);
  EXPECT_EQ(vc::group_latency(&second, 0), -2);
  EXPECT_EQ(ok.connections.load(), 1);
  EXPECT_EQ(unavailable.connections.load(), 1);
}

TEST_F(ProberTest, UrlTestSwitchRespectsTolerance) {
  struct Row {
    const char* name;
    int tolerance;
    int selected_after;
  } rows[] = {{"within_tolerance_keeps", 5000, 0}, {"no_tolerance_switches", 0, 1}};
  ConnectProxy slow(reply_after(300ms, "HTTP/1.1 204 No Content\r\n\r\n"));
  ConnectProxy fast(reply_after(0ms, "HTTP/1.1 204 No Content\r\n\r\n"));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    vc_group_prober_reset(engine_);
    log_.clear();
    vc_config_t* cfg = run(R"({"outbounds":[)" + http_member("slow", slow.server.port()) + "," +
                           http_member("fast", fast.server.port()) +
                           R"(],"policyGroups":[{"name":"U","type":"url-test","testUrl":"http://probe.test/",)"
                           R"("tolerance":)" + std::to_string(r.tolerance) +
                           R"(,"members":["slow","fast"],"selected":0}]})");
    vc_policy_group_t& g = cfg->groups[0];
    tick_until_done(g);
    ASSERT_GE(vc::group_latency(&g, 0), 1);
    ASSERT_GE(vc::group_latency(&g, 1), 1);
    EXPECT_EQ(vc::group_selected(&g), r.selected_after);
    EXPECT_EQ(log_.contains("[GROUP] U url-test switch 0("), r.selected_after == 1);
  }
}

// An https test URL is measured inside TLS: the proxy sees a ClientHello for
// port 443, and a plaintext answer is a failure, not a latency.
TEST_F(ProberTest, HttpsTestUrlSpeaksTls) {
  std::string connect, first;
  ConnectProxy plain([&](int fd, const std::string& c, const std::string& f) {
    connect = c;
    first = f;
    vc::testing::send_text(fd, "HTTP/1.1 204 No Content\r\n\r\n");
  });
  vc_config_t* cfg = run(R"({"outbounds":[)" + http_member("p", plain.server.port()) +
                         R"(],"policyGroups":[{"name":"S","type":"fallback","testUrl":"https://secure.test/gen",)"
                         R"("members":["p"]}]})");
  vc_policy_group_t& g = cfg->groups[0];
  tick_until_done(g);
  EXPECT_EQ(connect.rfind("CONNECT secure.test:443 ", 0), 0u) << connect;
  ASSERT_GE(first.size(), 6u);
  EXPECT_EQ(static_cast<uint8_t>(first[0]), 0x16);  // handshake record
  EXPECT_EQ(static_cast<uint8_t>(first[5]), 0x01);  // ClientHello
  EXPECT_NE(first.find("secure.test"), std::string::npos);  // SNI
  EXPECT_EQ(vc::group_latency(&g, 0), -2);
}

TEST_F(ProberTest, GroupGoneByReloadClosesItsProbes) {
  ConnectProxy silent(reply_after(800ms, ""));
  run(R"({"outbounds":[)" + http_member("s", silent.server.port()) +
      R"(],"policyGroups":[{"name":"R","type":"fallback","members":["s"]}]})");
  auto end = std::chrono::steady_clock::now() + 3s;
  while (silent.connections.load() == 0 && std::chrono::steady_clock::now() < end) {
    vc_group_prober_tick(engine_);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(silent.connections.load(), 1);
  // The cycle belongs to this engine: another one in the process has none.
  EXPECT_EQ(vc_group_prober_busy(engine_), 1);
  vc_engine_t* other = vc_engine_new_in(vc::testing::test_services());
  EXPECT_EQ(vc_group_prober_busy(other), 0);
  vc_engine_free(other);
  run(R"({"policyGroups":[{"name":"other","type":"select","members":["direct"]}]})");
  vc_group_prober_tick(engine_);
  end = std::chrono::steady_clock::now() + 5s;
  while (!silent.saw_eof.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(silent.saw_eof.load());
}

// Engines of one process with the same group (the loops of one tunnel) probe
// it once between them and use the same member; when the probing engine
// stops, another one probes.
TEST_F(ProberTest, EnginesOfOneConfigurationProbeAGroupOnceAndPickAlike) {
  ConnectProxy slow(reply_after(300ms, "HTTP/1.1 204 No Content\r\n\r\n"));
  ConnectProxy fast(reply_after(0ms, "HTTP/1.1 204 No Content\r\n\r\n"));
  const std::string document = R"({"outbounds":[)" + http_member("slow", slow.server.port()) + "," +
                               http_member("fast", fast.server.port()) +
                               R"(],"policyGroups":[{"name":"U","type":"url-test","testUrl":"http://probe.test/",)"
                               R"("tolerance":0,"members":["slow","fast"],"selected":0}]})";
  vc_config_t* cfg = run(document);
  vc::ConfigPtr other_cfg(vc_config_parse(document.c_str()));
  ASSERT_TRUE(other_cfg);
  auto* other = new vc_engine(vc::testing::test_services()->shared);
  other->is_running.store(1);
  other->config.store(other_cfg.get());
  vc_policy_group_t& mine = cfg->groups[0];
  vc_policy_group_t& theirs = other_cfg->groups[0];
  auto tick_both = [&] {
    vc_group_prober_tick(engine_);
    vc::EngineThread as_other(other);
    vc_group_prober_tick(other);
  };
  auto end = std::chrono::steady_clock::now() + 8s;
  while ((vc::group_latency(&theirs, 0) < 1 || vc::group_latency(&theirs, 1) < 1) &&
         std::chrono::steady_clock::now() < end) {
    tick_both();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(slow.connections.load(), 1);
  EXPECT_EQ(fast.connections.load(), 1);
  EXPECT_EQ(vc::group_selected(&mine), 1);
  EXPECT_EQ(vc::group_selected(&theirs), 1) << "the other engine takes the same pick";
  EXPECT_EQ(vc::group_latency(&theirs, 0), vc::group_latency(&mine, 0));
  EXPECT_EQ(vc_group_prober_busy(other), 0) << "and runs no cycle of its own";
  // A pick both engines are given (a reload) stays until the next cycle.
  vc::group_set_selected(&mine, 0);
  vc::group_set_selected(&theirs, 0);
  for (int i = 0; i < 3; ++i) {
    tick_both();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(vc::group_selected(&theirs), 0);

  // An engine whose member of the same name is another server probes its own.
  ConnectProxy elsewhere(reply_after(0ms, "HTTP/1.1 204 No Content\r\n\r\n"));
  std::string moved = document;
  moved.replace(moved.find(std::to_string(fast.server.port())), std::to_string(fast.server.port()).size(),
                std::to_string(elsewhere.server.port()));
  vc::ConfigPtr third_cfg(vc_config_parse(moved.c_str()));
  ASSERT_TRUE(third_cfg);
  auto* third = new vc_engine(vc::testing::test_services()->shared);
  third->is_running.store(1);
  third->config.store(third_cfg.get());
  // Its cycle is over once both members answered: the fast one first, and the
  // slow one's server has counted its connection by the time it answered.
  end = std::chrono::steady_clock::now() + 8s;
  while ((vc::group_latency(&third_cfg->groups[0], 0) < 1 || vc::group_latency(&third_cfg->groups[0], 1) < 1) &&
         std::chrono::steady_clock::now() < end) {
    vc::EngineThread as_third(third);
    vc_group_prober_tick(third);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(elsewhere.connections.load(), 1);
  EXPECT_EQ(fast.connections.load(), 1);
  EXPECT_EQ(slow.connections.load(), 2);  // its own cycle probes both members
  vc_group_prober_reset(third);
  delete third;

  // The probing engine stops: the other one probes from now on.
  vc_group_prober_reset(engine_);
  end = std::chrono::steady_clock::now() + 8s;
  while ((slow.connections.load() < 3 || fast.connections.load() < 2) && std::chrono::steady_clock::now() < end) {
    vc::EngineThread as_other(other);
    vc_group_prober_tick(other);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(slow.connections.load(), 3);
  EXPECT_EQ(fast.connections.load(), 2);
  vc_group_prober_reset(other);
  delete other;
}

// ---- standalone probes -----------------------------------------------------

const char* kDirect = R"({"outbound":{"type":"direct"}})";

TEST(ProbeHttp, Answers) {
  struct Row {
    const char* name;
    int method;
    std::string answer;  // sent after the request; then the server closes unless keep_open
    bool keep_open;
    int32_t timeout_ms;
    int32_t rc;
  } rows[] = {
      {"get_body_until_close", 0, "HTTP/1.1 200 OK\r\n\r\nbody without length", false, 5000, VC_PROBE_OK},
      {"get_content_length", 0, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", true, 5000, VC_PROBE_OK},
      {"head_ends_with_header", 1, "HTTP/1.1 204 No Content\r\n\r\n", true, 5000, VC_PROBE_OK},
      {"closed_before_answer", 0, "", false, 5000, VC_PROBE_IO_ERROR},
      {"head_closed_mid_header", 1, "HTTP/1.1 200 OK\r\n", false, 5000, VC_PROBE_IO_ERROR},
      {"silent_times_out", 0, "", true, 300, VC_PROBE_TIMEOUT},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string seen;
    ScriptedServer server([&](int fd) {
      seen = read_header(fd);
      vc::testing::send_text(fd, r.answer);
      if (r.keep_open) {
        char c;
        ::recv(fd, &c, 1, 0);
      }
    });
    uint64_t latency = 0;
    EXPECT_EQ(vc_probe_http(nullptr, kDirect, "127.0.0.1", static_cast<uint16_t>(server.port()), r.method,
                            r.timeout_ms, 0, &latency),
              r.rc);
    if (r.rc == VC_PROBE_OK) {
      EXPECT_EQ(latency % 1000, 0u);
      EXPECT_EQ(seen, std::string(r.method == 1 ? "HEAD" : "GET") +
                          " / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: VindleProxy-Probe/1\r\nAccept: */*\r\n"
                          "Connection: close\r\n\r\n");
    }
  }
}

// Bad input is refused; an engine running in the process, on its tunnel,
// does not keep the probe from answering, and goes on after it.
TEST(ProbeHttp, RefusesBadInputAndAnswersBesideARunningEngine) {
  EXPECT_EQ(vc_probe_http(nullptr, kDirect, "127.0.0.1", 0, 0, 1000, 0, nullptr), VC_PROBE_BAD_CONFIG);
  EXPECT_EQ(vc_probe_http(nullptr, kDirect, "", 80, 0, 1000, 0, nullptr), VC_PROBE_BAD_CONFIG);
  EXPECT_EQ(vc_probe_http(nullptr, "{not json", "127.0.0.1", 80, 0, 1000, 0, nullptr), VC_PROBE_BAD_CONFIG);
  int closed = vc::testing::free_port();
  EXPECT_EQ(vc_probe_http(nullptr, kDirect, "127.0.0.1", static_cast<uint16_t>(closed), 0, 1000, 0, nullptr),
            VC_PROBE_IO_ERROR);

  int tun[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun), 0);
  vc_engine_t* engine = vc_engine_new_in(vc::testing::test_services());
  ASSERT_EQ(vc_engine_start(engine, tun[0], kDirect), 0);
  std::atomic<int> accepted{0};
  ScriptedServer server([&](int fd) {
    ++accepted;
    read_header(fd);
    vc::testing::send_text(fd, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  });
  uint64_t latency = 0;
  EXPECT_EQ(vc_probe_http(nullptr, kDirect, "127.0.0.1", static_cast<uint16_t>(server.port()), 0, 5000, 0, &latency),
            VC_PROBE_OK);
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(engine->is_running.load(), 1) << "the engine beside it runs on";
  vc_engine_stop(engine);
  vc_engine_free(engine);
  close(tun[0]);
  close(tun[1]);
}

std::string server_config(const char* type, int port) {
  return std::string(R"({"outbound":{"type":")") + type + R"(","server":"127.0.0.1","port":)" +
         std::to_string(port) + "}}";
}

// A UDP socket on loopback; with echo it answers every datagram.
struct UdpPeer {
  uint16_t port = 0;
  int fd = vc::testing::bind_loopback(SOCK_DGRAM, &port);
  std::thread thread;
  explicit UdpPeer(bool echo) {
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (echo)
      thread = std::thread([this] {
        char b[64];
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n >= 0) ::sendto(fd, b, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
      });
  }
  ~UdpPeer() {
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
};

// A standalone probe's lines (its chain's, its resolver's) go to the sink of
// the services it was made in.
TEST(ProbeHttp, LinesGoToTheSinkOfItsServices) {
  LogCapture log;
  vc_services_t* services = vc_services_new();
  vc_services_set_log_callback(services, &LogCapture::sink, &log, VC_LOG_TRACE);
  int closed = vc::testing::free_port();
  EXPECT_EQ(vc_probe_http(services, kDirect, "127.0.0.1", static_cast<uint16_t>(closed), 0, 1000, 0, nullptr),
            VC_PROBE_IO_ERROR);
  EXPECT_TRUE(log.contains("[DIRECT] connect 127.0.0.1:" + std::to_string(closed))) << log.texts().size();
  vc_services_free(services);
}

TEST(ProbeTcp, Codes) {
  ScriptedServer listening([](int) {});
  int closed = vc::testing::free_port();
  uint64_t latency = 0;
  EXPECT_EQ(vc_probe_tcp(nullptr, server_config("socks5", listening.port()).c_str(), 2000, 0, &latency), VC_PROBE_OK);
  EXPECT_GT(latency, 0u);
  EXPECT_EQ(vc_probe_tcp(nullptr, server_config("socks5", closed).c_str(), 2000, 0, nullptr), VC_PROBE_CONNECT_FAILED);
  EXPECT_EQ(vc_probe_tcp(nullptr, "[1,2", 2000, 0, nullptr), VC_PROBE_BAD_CONFIG);
  EXPECT_EQ(vc_probe_tcp(nullptr, R"({"outbound":{"type":"socks5","port":1080}})", 2000, 0, nullptr),
            VC_PROBE_RESOLVE_FAILED);
}

// A UDP server cannot be measured by a connect: an answer measures a round
// trip, a refusal fails, and silence is reported as unmeasured, not as success.
TEST(ProbeTcp, UdpServers) {
  UdpPeer echo(true);
  UdpPeer silent(false);
  int closed = vc::testing::free_port();
  uint64_t latency = 7;
  EXPECT_EQ(vc_probe_tcp(nullptr, server_config("hysteria2", echo.port).c_str(), 2000, 0, &latency), VC_PROBE_OK);
  EXPECT_GT(latency, 0u);
  latency = 7;
  EXPECT_EQ(vc_probe_tcp(nullptr, server_config("hysteria2", silent.port).c_str(), 2000, 0, &latency),
            VC_PROBE_UDP_UNMEASURED);
  EXPECT_EQ(latency, 0u);
  EXPECT_EQ(vc_probe_tcp(nullptr, server_config("tuic", closed).c_str(), 2000, 0, nullptr), VC_PROBE_CONNECT_FAILED);
}

}  // namespace
