// The event loop on its own: passes are counted, never timed.

#include "loop/loop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loop/quic_rx.h"

namespace {

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    loop_ = vc_loop_new(&error);
    ASSERT_NE(loop_, nullptr) << error;
  }
  void TearDown() override { vc_loop_destroy(loop_); }
  uint64_t passes() const { return vc_loop_get_counters(loop_).passes; }

  vc_loop_t* loop_ = nullptr;
};

struct FakeClock {
  uint64_t now = 1000;
  static uint64_t read(void* ctx) { return static_cast<FakeClock*>(ctx)->now; }
};

struct Counter {
  int fired = 0;
  vc_loop_t* stop = nullptr;  // stopped on the first call when set
  static void on_event(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
    auto* c = static_cast<Counter*>(w->ctx);
    ++c->fired;
    if (c->stop != nullptr) vc_loop_stop(c->stop);
  }
};

TEST_F(LoopTest, ATimerFarOutIsOnePassAway) {
  // The old loop woke every 10 ms: some twenty passes before a 200 ms timer.
  Counter timer{0, loop_};
  vc_io_watch_t watch{&timer, -1, {}, &Counter::on_event};
  vc_loop_add_timer(loop_, 1, 200, &watch);
  vc_loop_run(loop_);
  EXPECT_EQ(timer.fired, 1);
  EXPECT_EQ(passes(), 1u);
}

TEST_F(LoopTest, WithNothingToDoItWaitsForAWakeUp) {
  EXPECT_EQ(vc_loop_next_timeout_ms(loop_), -1);
  std::thread runner([this] { vc_loop_run(loop_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  vc_loop_stop(loop_);
  runner.join();
  EXPECT_EQ(passes(), 1u);
  EXPECT_EQ(vc_loop_get_counters(loop_).wakeups, 1u);
}

TEST_F(LoopTest, AReadyDescriptorIsOnePass) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Counter reader{0, loop_};
  vc_io_watch_t watch{&reader, pipe_fds[0], {}, &Counter::on_event};
  vc_loop_watch_fd(loop_, pipe_fds[0], VC_FILTER_READ, &watch);
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  vc_loop_run(loop_);
  EXPECT_EQ(reader.fired, 1);
  EXPECT_EQ(passes(), 1u);
  vc_loop_unwatch_fd(loop_, pipe_fds[0], VC_FILTER_READ);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(LoopTest, DescriptorsEpollRefusesAreReported) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  Counter unused;
  vc_io_watch_t watch{&unused, fileno(file), {}, &Counter::on_event};
  EXPECT_EQ(vc_loop_watch_fd(loop_, fileno(file), VC_FILTER_READ, &watch), -1);  // regular files do not poll
  EXPECT_EQ(vc_loop_watch_fd(loop_, -1, VC_FILTER_READ, &watch), -1);
  EXPECT_EQ(vc_loop_set_fd_watches(loop_, fileno(file), &watch, &watch), -1);
  EXPECT_EQ(vc_loop_set_fd_watches(loop_, -1, &watch, &watch), -1);
  fclose(file);
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(unused.fired, 0);
}

// A new connection's two watches cost one registration, and dropping both
// one more: what a flow pays per connection in epoll calls.
TEST_F(LoopTest, BothDirectionsOfADescriptorAreOneRegistration) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  struct Seen {
    int reads = 0;
    int writes = 0;
    static void on_event(vc_io_watch_t* w, int32_t readable, int32_t writable, int32_t) {
      auto* seen = static_cast<Seen*>(w->ctx);
      seen->reads += readable;
      seen->writes += writable;
    }
  } seen;
  vc_io_watch_t watch{&seen, pair[0], {}, &Seen::on_event};
  uint64_t calls = vc_loop_get_counters(loop_).epoll_calls;
  ASSERT_EQ(vc_loop_set_fd_watches(loop_, pair[0], &watch, &watch), 0);
  EXPECT_EQ(vc_loop_get_counters(loop_).epoll_calls, calls + 1);
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(seen.reads, 1);
  EXPECT_EQ(seen.writes, 1);
  vc_loop_unwatch_fd(loop_, pair[0], VC_FILTER_WRITE);
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(seen.reads, 2);
  EXPECT_EQ(seen.writes, 1);
  ASSERT_EQ(vc_loop_set_fd_watches(loop_, pair[0], nullptr, nullptr), 0);
  EXPECT_EQ(vc_loop_get_counters(loop_).epoll_calls, calls + 3);
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(seen.reads, 2);
  EXPECT_EQ(seen.writes, 1);
  ::close(pair[0]);
  ::close(pair[1]);
}

// A listening socket two loops watch as a shared listener: a connection
// while both wait wakes one of them; the shared watch takes no write watch
// and no other kind of watch beside it, and once dropped the descriptor may
// be watched as any other.
TEST_F(LoopTest, ASharedListenerWakesOneOfTheLoopsThatWait) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int error = 0;
  vc_loop_t* other = vc_loop_new(&error);
  ASSERT_NE(other, nullptr);
  Counter here, there;
  vc_io_watch_t here_watch{&here, listener, {}, &Counter::on_event};
  vc_io_watch_t there_watch{&there, listener, {}, &Counter::on_event};
  ASSERT_EQ(vc_loop_watch_shared_listener(loop_, listener, &here_watch), 0);
  ASSERT_EQ(vc_loop_watch_shared_listener(other, listener, &there_watch), 0);
  EXPECT_EQ(vc_loop_watch_shared_listener(loop_, listener, &here_watch), 0) << "watched again: the same";
  EXPECT_EQ(vc_loop_watch_fd(loop_, listener, VC_FILTER_WRITE, &here_watch), -1);
  EXPECT_EQ(vc_loop_watch_fd(loop_, listener, VC_FILTER_READ, &here_watch), -1);
  EXPECT_EQ(vc_loop_set_fd_watches(loop_, listener, &here_watch, nullptr), -1);

  // Both loops wait on their threads; one connection wakes one of them.
  here.stop = loop_;
  there.stop = other;
  std::thread runs[] = {std::thread([this] { vc_loop_run(loop_); }), std::thread([other] { vc_loop_run(other); })};
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both in epoll_wait by then
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  vc_loop_stop(loop_);
  vc_loop_stop(other);
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(here.fired + there.fired, 1) << "here " << here.fired << ", there " << there.fired;
  ::close(c);

  vc_loop_unwatch_fd(loop_, listener, VC_FILTER_READ);
  EXPECT_EQ(vc_loop_watch_fd(loop_, listener, VC_FILTER_READ, &here_watch), 0);
  EXPECT_EQ(vc_loop_watch_shared_listener(loop_, listener, &here_watch), -1);
  vc_loop_unwatch_fd(loop_, listener, VC_FILTER_READ);
  vc_loop_unwatch_fd(other, listener, VC_FILTER_READ);
  vc_loop_destroy(other);
  ::close(listener);
}

// A descriptor forgotten just before it is closed costs no epoll call; a
// copy of it that keeps its file in the epoll set brings events nobody is
// called for; its number, reused, is watched as a new descriptor.
TEST_F(LoopTest, AForgottenDescriptorLeavesWithItsClose) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Counter old_reader, new_reader;
  vc_io_watch_t old_watch{&old_reader, pair[0], {}, &Counter::on_event};
  ASSERT_EQ(vc_loop_set_fd_watches(loop_, pair[0], &old_watch, nullptr), 0);
  int copy = ::dup(pair[0]);
  ASSERT_GE(copy, 0);
  uint64_t calls = vc_loop_get_counters(loop_).epoll_calls;
  vc_loop_forget_fd(loop_, pair[0]);
  int number = pair[0];
  ::close(pair[0]);
  EXPECT_EQ(vc_loop_get_counters(loop_).epoll_calls, calls);
  ASSERT_EQ(::write(pair[1], "x", 1), 1);  // the copy's file is readable, and still registered
  for (int i = 0; i < 3; ++i) vc_loop_run_once(loop_, 0);
  EXPECT_EQ(old_reader.fired, 0);
  int other[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  ASSERT_EQ(other[0], number);  // the lowest free number
  vc_io_watch_t new_watch{&new_reader, other[0], {}, &Counter::on_event};
  ASSERT_EQ(vc_loop_set_fd_watches(loop_, other[0], &new_watch, nullptr), 0);
  ASSERT_EQ(::write(other[1], "y", 1), 1);
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(new_reader.fired, 1);
  EXPECT_EQ(old_reader.fired, 0);
  vc_loop_set_fd_watches(loop_, other[0], nullptr, nullptr);
  for (int fd : {copy, pair[1], other[0], other[1]}) ::close(fd);
}

// What a handler learns besides readiness, over TCP on loopback: the peer's
// FIN (with or without bytes before it) and a refused connect's error; none
// of it for an open connection or one whose connect completed.
TEST_F(LoopTest, HandlersLearnThePeersFinAndAConnectsError) {
  struct Seen {
    vc_loop_t* loop;
    int calls = 0;
    int32_t flags = 0;
    static void on_event(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
      auto* seen = static_cast<Seen*>(w->ctx);
      ++seen->calls;
      seen->flags |= vc_loop_ready_flags(seen->loop);
    }
  };
  enum Peer { kSendsAndStaysOpen, kSendsWithItsFin, kClosesAtOnce, kRefuses, kAccepts };
  struct Case {
    const char* name;
    Peer peer;
    int16_t filter;
    int32_t flags;
  };
  for (const Case& c : {Case{"bytes, connection open", kSendsAndStaysOpen, VC_FILTER_READ, 0},
                        Case{"bytes with the FIN", kSendsWithItsFin, VC_FILTER_READ, VC_READY_PEER_CLOSED},
                        Case{"FIN alone", kClosesAtOnce, VC_FILTER_READ, VC_READY_PEER_CLOSED},
                        Case{"connect refused", kRefuses, VC_FILTER_WRITE, VC_READY_ERROR},
                        Case{"connect accepted", kAccepts, VC_FILTER_WRITE, 0}}) {
    SCOPED_TRACE(c.name);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    if (c.peer == kRefuses) ::close(listener), listener = -1;
    else ASSERT_EQ(::listen(listener, 4), 0);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), len);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
    int server = -1;
    if (c.peer != kRefuses && c.peer != kAccepts) {
      server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(server, 0);
      if (c.peer != kClosesAtOnce) ASSERT_EQ(::send(server, "last", 4, 0), 4);
      if (c.peer != kSendsAndStaysOpen) ::close(server), server = -1;
    }
    Seen seen{loop_};
    vc_io_watch_t watch{&seen, s, {}, &Seen::on_event};
    ASSERT_EQ(vc_loop_watch_fd(loop_, s, c.filter, &watch), 0);
    // Level-triggered: the handler runs each pass until the FIN is in too.
    for (int i = 0; i < 100 && (seen.calls == 0 || (seen.flags & c.flags) != c.flags); ++i)
      vc_loop_run_once(loop_, 50);
    EXPECT_GT(seen.calls, 0);
    EXPECT_EQ(seen.flags, c.flags);
    EXPECT_EQ(vc_loop_ready_flags(loop_), 0);  // outside a handler
    vc_loop_unwatch_fd(loop_, s, c.filter);
    ::close(s);
    if (server >= 0) ::close(server);
    if (listener >= 0) ::close(listener);
  }
}

TEST_F(LoopTest, PeriodicTimersOnAFakeClock) {
  FakeClock clock;
  vc_loop_set_clock(loop_, &FakeClock::read, &clock);
  Counter periodic, replaced, deleted;
  vc_io_watch_t w_periodic{&periodic, -1, {}, &Counter::on_event};
  vc_io_watch_t w_replaced{&replaced, -1, {}, &Counter::on_event};
  vc_io_watch_t w_deleted{&deleted, -1, {}, &Counter::on_event};
  vc_loop_add_timer(loop_, 1, 100, &w_periodic);
  vc_loop_add_timer(loop_, 2, 50, &w_replaced);
  vc_loop_add_timer(loop_, 2, 300, &w_replaced);  // the same ident again replaces it
  vc_loop_add_timer(loop_, 3, 10, &w_deleted);
  vc_loop_del_timer(loop_, 3);
  EXPECT_EQ(vc_loop_next_timeout_ms(loop_), 100);

  clock.now += 99;
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(periodic.fired, 0);
  EXPECT_EQ(vc_loop_next_timeout_ms(loop_), 1);
  clock.now += 1;
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(periodic.fired, 1);
  // A stall of three periods fires once, and the cadence restarts from now.
  clock.now += 350;
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(periodic.fired, 2);
  EXPECT_EQ(replaced.fired, 1);
  EXPECT_EQ(vc_loop_next_timeout_ms(loop_), 100);
  clock.now += 99;
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(periodic.fired, 2);
  EXPECT_EQ(deleted.fired, 0);

  vc_loop_del_timer(loop_, 1);
  vc_loop_del_timer(loop_, 2);
  EXPECT_EQ(vc_loop_next_timeout_ms(loop_), -1);
}

struct HookLog {
  std::vector<std::string> calls;
  vc_loop_t* loop = nullptr;
  static void a(void* ctx) { static_cast<HookLog*>(ctx)->calls.push_back("a"); }
  static void b(void* ctx) { static_cast<HookLog*>(ctx)->calls.push_back("b"); }
  // Runs once: removes itself and adds b.
  static void once(void* ctx) {
    auto* log = static_cast<HookLog*>(ctx);
    log->calls.push_back("once");
    vc_loop_remove_pass_hook(log->loop, &HookLog::once, ctx);
    vc_loop_add_pass_hook(log->loop, &HookLog::b, ctx);
  }
};

TEST_F(LoopTest, PassHooksRunOncePerPassInTheOrderAdded) {
  HookLog log;
  log.loop = loop_;
  EXPECT_EQ(vc_loop_add_pass_hook(loop_, nullptr, &log), -1);
  ASSERT_EQ(vc_loop_add_pass_hook(loop_, &HookLog::a, &log), 0);
  ASSERT_EQ(vc_loop_add_pass_hook(loop_, &HookLog::once, &log), 0);
  ASSERT_EQ(vc_loop_add_pass_hook(loop_, &HookLog::a, &log), 0);  // kept once
  for (int i = 0; i < 3; ++i) vc_loop_run_once(loop_, 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"a", "once", "a", "b", "a", "b"}));
  vc_loop_remove_pass_hook(loop_, &HookLog::a, &log);
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(log.calls.back(), "b");
  EXPECT_EQ(log.calls.size(), 7u);
}

// Posted work runs on the loop thread in the order posted; an idle loop
// (no timers, no descriptors) wakes for it.
TEST_F(LoopTest, PostedWorkRunsOnTheLoopThreadInOrder) {
  constexpr int kTasks = 200;
  std::promise<std::thread::id> started;
  std::thread runner([this] { vc_loop_run(loop_); });
  // The first task tells which thread runs posted work.
  ASSERT_TRUE(vc_loop_post(loop_, [&started] { started.set_value(std::this_thread::get_id()); }));
  auto loop_thread = started.get_future();
  ASSERT_EQ(loop_thread.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::thread::id id = loop_thread.get();
  EXPECT_EQ(id, runner.get_id());

  std::vector<int> order;  // touched on the loop thread only
  bool off_thread = false;
  std::promise<void> done;
  std::thread poster([&] {
    for (int i = 0; i < kTasks; ++i)
      vc_loop_post(loop_, [&, i] {
        off_thread = off_thread || std::this_thread::get_id() != id;
        order.push_back(i);
        if (i == kTasks - 1) done.set_value();
      });
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  poster.join();
  vc_loop_stop(loop_);
  runner.join();
  EXPECT_FALSE(off_thread);
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(vc_loop_get_counters(loop_).tasks, static_cast<uint64_t>(kTasks) + 1);
  EXPECT_FALSE(vc_loop_post(nullptr, [] {}));
  EXPECT_FALSE(vc_loop_post(loop_, nullptr));
}

// A task posted by a task runs in a later pass; a link reaches its own loop
// while the loop lives; tasks left when the loop goes are dropped unrun, and
// the link outlives the loop without reaching anything.
TEST_F(LoopTest, TasksPostedFromTasksRunInTheNextPass) {
  std::vector<std::string> calls;
  vc_loop_link_ptr link = vc_loop_link_of(loop_);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(vc_loop_link_post(link.get(), [&] {
    calls.push_back("outer");
    vc_loop_post(loop_, [&] { calls.push_back("inner"); });
  }));
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(calls, std::vector<std::string>{"outer"});
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));

  auto flag = std::make_shared<int>(0);
  vc_loop_post(loop_, [flag] { ++*flag; });
  EXPECT_EQ(flag.use_count(), 2);
  vc_loop_destroy(loop_);
  loop_ = nullptr;
  EXPECT_EQ(flag.use_count(), 1);
  EXPECT_EQ(*flag, 0);
  auto late = std::make_shared<int>(0);
  EXPECT_FALSE(vc_loop_link_post(link.get(), [late] { ++*late; }));
  EXPECT_EQ(late.use_count(), 1);
  vc_loop_link_wake(link.get());
  EXPECT_FALSE(vc_loop_link_post(nullptr, [] {}));
  EXPECT_EQ(vc_loop_link_of(nullptr), nullptr);
}

// Two loops with a reader each: each loop's passes drive only its own
// reader's sockets, and one reader going leaves the other's watched.
TEST_F(LoopTest, QuicReaderDrivesOnlyTheSocketsOfItsLoop) {
  int error = 0;
  vc_loop_t* other = vc_loop_new(&error);
  ASSERT_NE(other, nullptr) << error;
  int fds[2] = {::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  ASSERT_GE(fds[0], 0);
  ASSERT_GE(fds[1], 0);
  int asked[2] = {0, 0};
  auto driver = [](int* count) {
    return vc_quic_rx_driver_t{count, [](void*) {}, [](void*) -> int32_t { return 1000; },
                               [](void* c) -> int32_t {
                                 ++*static_cast<int*>(c);
                                 return 0;
                               }};
  };
  vc_quic_rx_t* own = vc_quic_rx_new();
  vc_quic_rx_t* others = vc_quic_rx_new();
  vc_quic_rx_watch(own, loop_, fds[0], driver(&asked[0]));
  vc_quic_rx_watch(others, other, fds[1], driver(&asked[1]));
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(asked[0], 1);
  EXPECT_EQ(asked[1], 0);
  vc_loop_run_once(other, 0);
  EXPECT_EQ(asked[0], 1);
  EXPECT_EQ(asked[1], 1);
  vc_quic_rx_free(others);
  vc_loop_run_once(loop_, 0);
  EXPECT_EQ(asked[0], 2);  // the other reader's going left this one's socket watched
  vc_loop_run_once(other, 0);
  EXPECT_EQ(asked[1], 1);  // and the other loop drives nothing of it any more
  vc_quic_rx_free(own);
  vc_loop_destroy(other);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
