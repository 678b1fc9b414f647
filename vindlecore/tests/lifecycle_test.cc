#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/engine_record.h"
#include "common/log.h"
#include "common/text.h"
#include "dns/dns_forward.h"
#include "engine/engine_state.h"
#include "loop/loop.h"
#include "route/policy.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "tun/stack_copies.h"
#include "vindlecore/vindlecore.h"

namespace {

using vc::testing::LogCapture;
using vc::testing::run_in_child;

class EngineLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun_), 0);
    engine_ = vc_engine_new();
    ASSERT_NE(engine_, nullptr);
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log_);
  }
  void TearDown() override {
    if (engine_ != nullptr) vc_engine_free(engine_);
    vc_engine_set_log_callback(nullptr, nullptr, nullptr);
    ::close(tun_[0]);
    ::close(tun_[1]);
  }
  int tun_[2] = {-1, -1};
  vc_engine_t* engine_ = nullptr;
  LogCapture log_;
};

constexpr const char* kDirect = R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}]}})";

TEST_F(EngineLifecycle, RefusesBadArgumentsSilently) {
  EXPECT_EQ(vc_engine_start(engine_, -1, kDirect), -1);
  EXPECT_EQ(vc_engine_start(engine_, tun_[0], nullptr), -1);
  EXPECT_EQ(vc_engine_start(nullptr, tun_[0], kDirect), -1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(EngineLifecycle, InvalidJsonFailsStartAndLaterReload) {
  EXPECT_EQ(vc_engine_start(engine_, tun_[0], "{not json"), -1);
  EXPECT_TRUE(log_.contains("[ENGINE] C-START-3 FAILED: config parse returned NULL"));
  EXPECT_TRUE(log_.contains("[CONFIG] parse error:"));
  EXPECT_EQ(vc_engine_reload(engine_, kDirect), -1);
}

TEST_F(EngineLifecycle, ReloadBeforeStartIsRefused) { EXPECT_EQ(vc_engine_reload(engine_, kDirect), -1); }

TEST_F(EngineLifecycle, StartLogsStepsInOrderAndStopEndsTheWaitingLoop) {
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], kDirect), 0);
  ASSERT_TRUE(log_.wait_for("epoll event loop started on dedicated thread"));
  auto texts = log_.texts();
  size_t pos = 0;
  for (int step = 1; step <= 13; ++step) {
    if (step == 2 || step == 12) continue;  // memory marks, not step lines
    std::string needle = "[ENGINE] C-START-" + std::to_string(step) + ":";
    bool found = false;
    for (size_t i = pos; i < texts.size(); ++i) {
      if (texts[i].rfind(needle, 0) == 0) {
        pos = i;
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << needle;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let the loop reach its wait
  auto before = std::chrono::steady_clock::now();
  vc_engine_stop(engine_);
  vc_engine_free(engine_);
  engine_ = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_TRUE(log_.contains("[LOOP] EXIT vc_loop_run"));
}

TEST_F(EngineLifecycle, FreeWithoutStopStopsFirst) {
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], kDirect), 0);
  vc_engine_free(engine_);
  engine_ = nullptr;
  EXPECT_TRUE(log_.contains("[ENGINE] vc_engine_stop called"));
  EXPECT_TRUE(log_.contains("[LOOP] EXIT vc_loop_run"));
}

// The engine used to pin its threshold to trace on every start and reload.
TEST_F(EngineLifecycle, StartAndReloadKeepTheLevelTheHostSet) {
  struct Row {
    const char* name;
    int set;  // -1: never set
    int lowest;
  };
  for (const Row& row : {Row{"default", -1, VC_LOG_INFO}, Row{"warning", VC_LOG_WARNING, VC_LOG_WARNING}}) {
    LogCapture log;
    vc_engine_t* e = vc_engine_new();
    vc_engine_set_log_callback(e, &LogCapture::sink, &log);
    if (row.set >= 0) vc_engine_set_log_level(e, row.set);
    ASSERT_EQ(vc_engine_start(e, tun_[0], kDirect), 0) << row.name;
    EXPECT_EQ(vc_engine_reload(e, kDirect), 0) << row.name;
    {
      vc::LogScope beside(e->services->log.get());  // work beside the engine: its own services' sink
      vc_logf(VC_LOG_DEBUG, "[TEST] debug after reload");
    }
    vc_engine_stop(e);
    vc_engine_free(e);
    for (const auto& line : log.lines()) EXPECT_GE(line.level, row.lowest) << row.name << ": " << line.text;
    EXPECT_EQ(log.contains("[ENGINE] reload: applied"), row.set < 0) << row.name;
  }
}

TEST_F(EngineLifecycle, StartsWithoutATunAndServesItsLocalProxy) {
  EXPECT_EQ(vc_engine_start_without_tun(engine_, nullptr), -1);
  EXPECT_EQ(vc_engine_start_without_tun(nullptr, kDirect), -1);
  int port = vc::testing::free_port();
  std::string doc = R"({"outbound":{"type":"direct"},"localProxy":{"port":)" + std::to_string(port) + "}}";
  ASSERT_EQ(vc_engine_start_without_tun(engine_, doc.c_str()), 0);
  ASSERT_TRUE(log_.wait_for("epoll event loop started on dedicated thread"));
  EXPECT_TRUE(log_.contains("[ENGINE] C-START-1: tun_fd=-1"));
  EXPECT_TRUE(log_.contains("[LOOP] no TUN: serving the local proxy only"));
  EXPECT_FALSE(log_.contains("[LOOP] TUN fd="));
  EXPECT_EQ(vc_engine_start_without_tun(engine_, doc.c_str()), -1);  // started before
  int fd = vc::testing::connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vc::testing::send_text(fd, std::string("\x05\x01\x00", 3)));
  EXPECT_EQ(vc::testing::read_n(fd, 2), std::string("\x05\x00", 2));  // SOCKS5, no authentication
  ::close(fd);
  vc_engine_stop(engine_);
  vc_engine_free(engine_);
  engine_ = nullptr;
  EXPECT_TRUE(log_.contains("[LOOP] EXIT vc_loop_run"));
}

TEST_F(EngineLifecycle, ReloadKeepsConfigurationOnBadTextAndCountsGroups) {
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], kDirect), 0);
  EXPECT_EQ(vc_engine_reload(engine_, "[1,"), -1);
  EXPECT_TRUE(log_.contains("[ENGINE] reload: config parse failed — keeping current config"));
  const char* withGroup =
      R"({"outbound":{"type":"direct"},"policyGroups":[{"name":"G","type":"select","members":["a","b"]}]})";
  EXPECT_EQ(vc_engine_reload(engine_, withGroup), 0);
  EXPECT_EQ(vc_engine_reload(engine_, withGroup), 0);
  EXPECT_TRUE(log_.contains("[ENGINE] reload: applied 0 rules, 0 outbounds, 1 groups (connections kept)"));
  EXPECT_EQ(vc_engine_select_group_member(engine_, "G", "b"), 0);
  EXPECT_TRUE(log_.contains("[ENGINE] group 'G' -> 'b' (index 1)"));
  EXPECT_EQ(vc_engine_select_group_member(engine_, "G", "zz"), -1);
  EXPECT_TRUE(log_.contains("[ENGINE] group 'G' has no member 'zz'"));
  EXPECT_EQ(vc_engine_select_group_member(engine_, "H", "a"), -1);
  EXPECT_TRUE(log_.contains("[ENGINE] no policy group named 'H'"));
}

// Sticky-session choices belong to the engine's configuration: a reload
// hands them on, and a configuration read elsewhere in the process (another
// engine's) starts with none of them.
TEST_F(EngineLifecycle, StickyChoicesStayWithTheirEngineAcrossReloads) {
  const char* json = R"({"outbound":{"type":"direct"},"outbounds":[{"type":"socks5","tag":"m0","server":"a"},
      {"type":"socks5","tag":"m1","server":"b"},{"type":"socks5","tag":"m2","server":"c"},
      {"type":"socks5","tag":"m3","server":"d"}],
      "policyGroups":[{"name":"LB","type":"loadBalance","strategy":"sticky-sessions","members":["m0","m1","m2","m3"]}]})";
  auto pick = [](const vc_config_t* cfg) {
    return std::string(vc_config_pick_outbound(cfg, "LB", "dest.example", "10.0.0.2")->tag);
  };
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], json), 0);
  vc_config_t* cfg = engine_->config.load();
  std::string hashed = pick(cfg);
  // While the hashed member is down the engine settles on another one and
  // keeps it after the member is back.
  int down = hashed[1] - '0';
  vc::group_set_latency(&cfg->groups[0], down, -2);
  std::string kept = pick(cfg);
  ASSERT_NE(kept, hashed);
  vc::group_set_latency(&cfg->groups[0], down, -1);
  EXPECT_EQ(pick(cfg), kept);

  ASSERT_EQ(vc_engine_reload(engine_, json), 0);
  ASSERT_NE(engine_->config.load(), cfg);
  EXPECT_EQ(pick(engine_->config.load()), kept);

  vc::ConfigPtr elsewhere(vc_config_parse(json));
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(pick(elsewhere.get()), hashed);
}

TEST_F(EngineLifecycle, Ipv6AvailabilityLogsOnlyChanges) {
  vc_engine_set_ipv6_available(engine_, 1);
  EXPECT_FALSE(log_.contains("[ipv6]"));
  vc_engine_set_ipv6_available(engine_, 0);
  vc_engine_set_ipv6_available(engine_, 0);
  EXPECT_EQ(log_.count_containing("[ipv6] underlying network IPv6 unavailable"), 1u);
  vc_engine_set_ipv6_available(engine_, 7);
  EXPECT_EQ(log_.count_containing("[ipv6] underlying network IPv6 available"), 1u);
}

// Requests that come while the loop is busy gather into one run. The loop
// is held while they are made: a loop free to run between two of them would
// rightly serve each on its own.
TEST_F(EngineLifecycle, RecycleRequestsCollapseToTheStrongestAndNetworkChangesToOneLine) {
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], kDirect), 0);
  std::promise<void> holding, release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(vc::engine_post(engine_, [&holding, released] {
    holding.set_value();
    released.wait();
  }));
  holding.get_future().wait();
  EXPECT_EQ(vc_engine_request_recycle(engine_, 0), 0);
  EXPECT_EQ(vc_engine_request_recycle(engine_, -3), 0);
  vc_engine_request_recycle(engine_, 1);
  vc_engine_request_recycle(engine_, 2);
  vc_engine_request_recycle(engine_, 1);
  EXPECT_EQ(vc_engine_network_changed(engine_), 0);
  EXPECT_EQ(vc_engine_network_changed(engine_), 0);
  EXPECT_EQ(vc_engine_network_changed(nullptr), -1);
  release.set_value();
  ASSERT_TRUE(log_.wait_for("[MEM] recycle(level="));
  ASSERT_TRUE(log_.wait_for("[NET] network changed"));
  EXPECT_TRUE(log_.contains("[MEM] recycle(level=2)"));
  EXPECT_EQ(log_.count_containing("[MEM] recycle("), 1u);
  EXPECT_EQ(log_.count_containing("[NET] network changed"), 1u);
}

// What the host reads of the groups: each one's pick as routing takes it (a
// fallback past its failed member), the probe results, names escaped.
TEST_F(EngineLifecycle, GroupsAreReadWithTheirPicksAndProbeResults) {
  constexpr const char* kGroups =
      R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}]},)"
      R"("policyGroups":[{"name":"Pick","members":["x","y"],"selected":1},)"
      R"({"name":"Safe \"one\"","type":"fallback","members":["dead","live"]},)"
      R"({"name":"Spread","type":"load-balance","members":["x"]}]})";
  vc_engine_set_log_level(engine_, VC_LOG_DEBUG);  // the prober's cycle lines
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], kGroups), 0);
  // Its members name no outbound: the prober's one cycle marks them unmeasured.
  ASSERT_TRUE(log_.wait_for("[GROUP] Safe \"one\" probing 2 members"));
  ASSERT_TRUE(log_.wait_for("[GROUP] Spread probing 1 members"));
  vc_config_t* cfg = engine_->config.load();
  vc::group_set_latency(&cfg->groups[1], 0, -2);
  vc::group_set_latency(&cfg->groups[1], 1, 42);
  char buffer[1024];
  size_t length = vc_engine_get_groups(engine_, buffer, sizeof buffer);
  ASSERT_LT(length, sizeof buffer);
  EXPECT_EQ(std::string(buffer),
            R"({"groups":[{"name":"Pick","type":"select","pick":"y","members":[{"name":"x","latency":-1},)"
            R"({"name":"y","latency":-1}]},{"name":"Safe \"one\"","type":"fallback","pick":"live","members":[)"
            R"({"name":"dead","latency":-2},{"name":"live","latency":42}]},{"name":"Spread","type":"load-balance",)"
            R"("members":[{"name":"x","latency":0}]}]})");
  EXPECT_EQ(strlen(buffer), length);
  // Too small a buffer: nothing half-written, the length to ask for.
  char small[16] = "x";
  EXPECT_EQ(vc_engine_get_groups(engine_, small, sizeof small), length);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(vc_engine_get_groups(nullptr, buffer, sizeof buffer), strlen(R"({"groups":[]})"));
  EXPECT_STREQ(buffer, R"({"groups":[]})");
}

// A reload keeps the probe results of a group it leaves as it was (a
// fallback stays past its failed first member), not those of a group whose
// members changed.
TEST_F(EngineLifecycle, AReloadKeepsTheProbeResultsOfAnUnchangedGroup) {
  auto document = [](const char* members, const char* rule) {
    return std::string(R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":")") + rule +
           R"("}]},"policyGroups":[{"name":"Safe","type":"fallback","members":[)" + members +
           R"(],"interval":300}]})";
  };
  vc_engine_set_log_level(engine_, VC_LOG_DEBUG);
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], document(R"("dead","live")", "direct").c_str()), 0);
  ASSERT_TRUE(log_.wait_for("[GROUP] Safe probing 2 members"));
  vc_config_t* before = engine_->config.load();
  vc::group_set_latency(&before->groups[0], 0, -2);
  vc::group_set_latency(&before->groups[0], 1, 42);
  ASSERT_EQ(vc_group_pick(&before->groups[0]), 1);
  // Another rule, the same group: the results stay, and so does the pick.
  ASSERT_EQ(vc_engine_reload(engine_, document(R"("dead","live")", "reject").c_str()), 0);
  vc_config_t* after = engine_->config.load();
  ASSERT_NE(after, before);
  EXPECT_EQ(vc::group_latency(&after->groups[0], 0), -2);
  EXPECT_EQ(vc::group_latency(&after->groups[0], 1), 42);
  EXPECT_EQ(vc_group_pick(&after->groups[0]), 1);
  // Other members: measured anew.
  ASSERT_EQ(vc_engine_reload(engine_, document(R"("dead","live","spare")", "reject").c_str()), 0);
  vc_config_t* changed = engine_->config.load();
  EXPECT_NE(vc::group_latency(&changed->groups[0], 1), 42);
  EXPECT_NE(vc::group_latency(&changed->groups[0], 0), -2);
}

TEST_F(EngineLifecycle, StatsLineIsCutAtTheBuffer) {
  char small[16];
  vc_engine_get_stats(engine_, small, sizeof small);
  EXPECT_STREQ(small, "conns=0 udp=0 m");
  char none[8] = "x";
  vc_engine_get_stats(nullptr, none, sizeof none);
  EXPECT_STREQ(none, "");
}

TEST(EngineLog, LinesAreCutAndFilteredByThreshold) {
  LogCapture log;
  vc::LogSink sink;
  sink.set(&LogCapture::sink, &log);
  vc::LogScope named(&sink);
  std::string longText(600, 'x');
  vc_logf(2, "%s", longText.c_str());
  sink.set_threshold(3);
  vc_logf(2, "dropped");
  vc_logf(3, "kept");
  sink.set_threshold(0);
  sink.set(nullptr, nullptr);
  vc_logf(4, "nobody hears this");
  auto lines = log.texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 511u);
  EXPECT_EQ(lines[1], "kept");
}

TEST(EngineLog, LinesBelowTheLevelAreNotFormatted) {
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);  // info until the host says otherwise
  vc::LogScope beside(e->services->log.get());  // its own services take its callback and level
  uint64_t before = vc::log_lines_formatted();
  for (int i = 0; i < 100; ++i) {
    vc_engine_logf(e, VC_LOG_DEBUG, "[TEST] engine debug %d", i);
    vc_logf(VC_LOG_TRACE, "[TEST] process trace %d", i);
  }
  EXPECT_EQ(vc::log_lines_formatted(), before);
  vc_engine_logf(e, VC_LOG_INFO, "[TEST] info %d", 1);
  EXPECT_EQ(vc::log_lines_formatted(), before + 1);
  vc_engine_set_log_level(e, VC_LOG_ERROR);
  vc_engine_logf(e, VC_LOG_WARNING, "[TEST] engine warning %d", 2);
  vc_logf(VC_LOG_WARNING, "[TEST] process warning %d", 3);
  EXPECT_EQ(vc::log_lines_formatted(), before + 1);
  vc_engine_set_log_level(e, 99);  // held to error
  vc_logf(VC_LOG_ERROR, "[TEST] error %d", 4);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"[TEST] info 1", "[TEST] error 4"}));
  vc_engine_free(e);
}

// Two engines in one services object: lines of layers that know no engine
// go, on an engine's loop thread, to that engine's host, on the resolver
// thread to the services' sink, on a thread that named no sink nowhere; and
// the current engine on a loop thread is its own.
TEST(TwoEngines, EachLoopLogsToItsHostAndFindsItsOwnEngine) {
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  LogCapture host_a, host_b, process;
  int tun_a[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun_a), 0);
  vc_services_t* services = vc_services_new();
  vc_services_set_log_callback(services, &LogCapture::sink, &process, VC_LOG_TRACE);
  vc_engine_t* a = vc_engine_new_in(services);
  vc_engine_t* b = vc_engine_new_in(services);
  vc_engine_set_log_callback(a, &LogCapture::sink, &host_a);
  vc_engine_set_log_callback(b, &LogCapture::sink, &host_b);
  ASSERT_EQ(vc_engine_start(a, tun_a[0], kDirect), 0);
  // One tunnel at a time has the process's network stack (the next test):
  // the second engine runs its loop without one.
  ASSERT_EQ(vc_engine_start_without_tun(b, kDirect), 0);
  EXPECT_TRUE(vc_loop_post(a->loop, [] { vc_logf(VC_LOG_WARNING, "[TEST] a layer on loop %s", "A"); }));
  EXPECT_TRUE(vc_loop_post(b->loop, [] { vc_logf(VC_LOG_WARNING, "[TEST] a layer on loop %s", "B"); }));
  EXPECT_TRUE(host_a.wait_for("[TEST] a layer on loop A"));
  EXPECT_TRUE(host_b.wait_for("[TEST] a layer on loop B"));
  vc_logf(VC_LOG_WARNING, "[TEST] a layer on the %s thread", "host's");
  // A name the loop of A asks for is looked up on the services' resolver thread.
  EXPECT_TRUE(vc_loop_post(a->loop, [a] {
    vc_target_t target{};
    target.addr_type = VC_ADDR_DOMAIN;
    vc::copy_text(reinterpret_cast<char*>(target.addr), sizeof target.addr, "localhost");
    vc::copy_text(target.host, "localhost");
    target.port = 9;
    int fd = vc_dial_direct(a, &target, 1);
    if (fd >= 0) ::close(fd);
  }));
  EXPECT_TRUE(process.wait_for("[RESOLVE] localhost"));
  // The parts a layer finds through the current engine are its own loop's.
  for (vc_engine_t* e : {a, b}) {
    std::promise<vc_engine_t*> seen;
    ASSERT_TRUE(vc_loop_post(e->loop, [&seen] { seen.set_value(vc::current_engine()); }));
    EXPECT_EQ(seen.get_future().get(), e);
  }
  EXPECT_EQ(vc::current_engine(), nullptr) << "a thread that runs no engine has none";
  vc_engine_free(a);
  vc_engine_free(b);
  EXPECT_FALSE(host_a.contains("loop B"));
  EXPECT_FALSE(host_b.contains("loop A"));
  EXPECT_FALSE(process.contains("[TEST] a layer on loop"));
  EXPECT_FALSE(process.contains("[TEST] a layer on the host's thread")) << "no thread falls back to a default";
  EXPECT_FALSE(host_a.contains("host's thread"));
  EXPECT_FALSE(host_b.contains("host's thread"));
  EXPECT_FALSE(host_a.contains("[RESOLVE]"));
  // The configuration is read on the host's thread, for the engine started.
  EXPECT_TRUE(host_a.contains("[CONFIG] parsed:"));
  EXPECT_TRUE(host_b.contains("[CONFIG] parsed:"));
  EXPECT_FALSE(process.contains("[CONFIG]"));
  vc_services_free(services);
  for (int fd : tun_a) ::close(fd);
}

// The network stack's code keeps one set of connections per copy of it:
// while every copy serves an engine's tunnel, another engine's start with a
// tunnel is refused and says why, and once one of them is freed the next
// tunnel gets its copy.
TEST(TwoEngines, ATunnelBeyondTheStacksCopiesWaitsUntilAnEngineIsFreed) {
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  LogCapture log_b, log_c;
  std::vector<std::array<int, 2>> tuns(vc::kStackCopies + 1);
  for (auto& tun : tuns) ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun.data()), 0);
  std::vector<vc_engine_t*> running;
  for (int i = 0; i < vc::kStackCopies; ++i) {
    running.push_back(vc_engine_new());
    ASSERT_EQ(vc_engine_start(running.back(), tuns[i][0], kDirect), 0) << i;
  }
  vc_engine_t* b = vc_engine_new();
  vc_engine_set_log_callback(b, &LogCapture::sink, &log_b);
  EXPECT_EQ(vc_engine_start(b, tuns.back()[0], kDirect), -1);
  EXPECT_TRUE(log_b.contains("other engines' tunnels hold every copy of this process's stack"));
  vc_engine_free(b);
  vc_engine_free(running[1]);
  running.erase(running.begin() + 1);
  vc_engine_t* c = vc_engine_new();
  vc_engine_set_log_callback(c, &LogCapture::sink, &log_c);
  EXPECT_EQ(vc_engine_start(c, tuns.back()[0], kDirect), 0);
  EXPECT_TRUE(log_c.wait_for("lwIP network stack initialized (copy 1)"));
  vc_engine_free(c);
  for (vc_engine_t* e : running) vc_engine_free(e);
  for (auto& tun : tuns)
    for (int fd : tun) ::close(fd);
}

TEST(EngineClock, NanosecondsNeverDecrease) {
  uint64_t last = vc_clock_now_ns();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = vc_clock_now_ns();
    EXPECT_GE(now, last);
    last = now;
  }
  // Taken as signed 32-bit differences, millisecond readings order across a wrap.
  uint32_t before = 0xfffffff0u, after = 0x10u;
  EXPECT_GT(static_cast<int32_t>(after - before), 0);
}

}  // namespace

#include "loop/quic_rx.h"
#include "stream/socket_layers.h"

namespace {

TEST_F(EngineLifecycle, QuicReaderSlotsAreReusedAndCapped) {
  ASSERT_EQ(vc_engine_start(engine_, tun_[0], kDirect), 0);
  // Registrations belong to the loop thread; with the loop thread ended
  // (joined: all it did happened before what follows), this thread stands in
  // for it while the loop record still exists.
  vc_engine_stop(engine_);
  ASSERT_TRUE(engine_->thread.joinable());
  engine_->thread.join();
  ASSERT_TRUE(log_.contains("[LOOP] EXIT"));
  vc::LogScope as_loop(&engine_->log);  // and logs where the loop thread did
  std::vector<int> fds;
  std::vector<vc::StreamPtr> transports;
  for (int i = 0; i < 17; ++i) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    fds.push_back(fd);
    transports.emplace_back(vc_udp_sock_stream_new(::dup(fd)));
  }
  // The reader only counts slots here: the sockets carry no QUIC session.
  auto driver = [](vc_stream_t* transport) {
    return vc_quic_rx_driver_t{
        transport, [](void*) {}, [](void*) -> int32_t { return 1000; }, [](void*) -> int32_t { return 0; }};
  };
  vc_quic_rx_t* reader = engine_->quic_rx.get();
  vc_quic_rx_watch(reader, engine_->loop, fds[0], driver(transports[0].get()));
  vc_quic_rx_watch(reader, engine_->loop, fds[0], driver(transports[0].get()));
  EXPECT_EQ(log_.count_containing("[QUICRX] watch fd=" + std::to_string(fds[0]) + " slot=0"), 2u);
  for (int i = 1; i < 17; ++i)
    vc_quic_rx_watch(reader, engine_->loop, fds[static_cast<size_t>(i)],
                     driver(transports[static_cast<size_t>(i)].get()));
  EXPECT_TRUE(log_.contains("[QUICRX] no free reader slot for fd=" + std::to_string(fds[16])));
  for (int i = 0; i < 16; ++i) vc_quic_rx_unwatch(reader, fds[static_cast<size_t>(i)]);
  EXPECT_TRUE(log_.contains("[QUICRX] unwatch fd=" + std::to_string(fds[15]) + " slot=15"));
  // A loop that goes takes its registrations with it.
  vc_quic_rx_watch(reader, engine_->loop, fds[16], driver(transports[16].get()));
  vc_quic_rx_forget_all(reader);
  EXPECT_TRUE(log_.contains("[QUICRX] unwatch fd=" + std::to_string(fds[16]) + " slot=0"));
  for (int fd : fds) ::close(fd);
}

}  // namespace

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

namespace {

// In a network namespace of its own: 300 datagrams routed into a TUN device
// are read as one batch of 256 and the rest at the next readiness event (the
// start-up test read takes one).
bool tun_batch_scenario() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) return false;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, "vctest0", IFNAMSIZ - 1);
  if (ioctl(tun, TUNSETIFF, &ifr) != 0) return false;
  if (std::system("ip link set lo up && ip addr add 10.88.0.1/24 dev vctest0 && ip link set vctest0 up") != 0)
    return false;
  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "10.88.0.2", &to.sin_addr);
  for (int i = 0; i < 300; ++i) {
    if (sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 1) return false;
  }
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);
  vc_engine_set_log_level(e, VC_LOG_TRACE);  // the running total is a trace line after 100
  if (vc_engine_start(e, tun, kDirect) != 0) return false;
  // The interface may emit a packet of its own when it comes up, so the
  // count after the first batch is 299 or a little more.
  int total = 0;
  for (int i = 0; i < 500 && total < 299; ++i) {
    for (const auto& l : log.texts()) {
      int n = 0, t = 0;
      if (sscanf(l.c_str(), "[TUN] read %d packets (total=%d)", &n, &t) == 2 && t > total) total = t;
    }
    if (total < 299) usleep(10000);
  }
  bool ok = total >= 299 && log.contains("[TUN] read 256 packets (total=256)");
  if (!ok) log.print_containing("TUN");
  vc_engine_free(e);
  return ok;
}

TEST(EngineTun, ReadsAreBatchedAt256Packets) {
  if (!vc::testing::can_unshare_network("/dev/net/tun", R_OK))
    GTEST_SKIP() << "needs root, network namespaces and TUN";
  EXPECT_TRUE(run_in_child(tun_batch_scenario));
}

}  // namespace
