#include "loop/loop.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "engine/engine_state.h"
#include "engine/pending_parts.h"
#include "local/local_proxy.h"
#include "tun/tun_io.h"
#include "vpn/vpn_services.h"

namespace {

constexpr int kMaxEvents = 64;
constexpr int kWaitMs = 10;
constexpr int kTickMs = 250;

// What one descriptor is registered for. The generation goes into every
// epoll event so that an event for a descriptor that was dropped and reused
// earlier in the same batch is recognised and skipped.
struct FdSlot {
  vc_io_watch_t* read = nullptr;
  vc_io_watch_t* write = nullptr;
  uint32_t gen = 0;
  uint32_t mask = 0;
  bool registered = false;
  int kind = 0;  // 0 watches, 1 tunnel, 2 wake-up
};

struct Timer {
  int32_t period_ms = 0;
  uint64_t deadline = 0;
  vc_io_watch_t* watch = nullptr;
  uint64_t seq = 0;
};

struct HeapItem {
  uint64_t deadline;
  uintptr_t ident;
  uint64_t seq;
  bool operator>(const HeapItem& o) const { return deadline > o.deadline; }
};

uint64_t encode(int fd, uint32_t gen) { return (static_cast<uint64_t>(static_cast<uint32_t>(fd)) << 32) | gen; }

// The wake-up descriptor of the running loop, for threads that have no
// handle (the resolver thread, host-side answer entries).
std::mutex g_wake_mutex;
int g_wake_fd = -1;

}  // namespace

struct vc_loop {
  int kq = -1;  // the epoll descriptor
  // The thread inside vc_loop_run; registrations come from it alone (or from
  // the starting thread before it exists).
  std::atomic<std::thread::id> owner{};
  int32_t tun_fd = -1;
  vc_engine_t* engine = nullptr;
  int wake_fd = -1;
  std::vector<FdSlot> fds;
  uint32_t next_gen = 1;
  std::unordered_map<uintptr_t, Timer> timers;
  std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<>> heap;
  uint64_t timer_seq = 0;
  // counters
  int iterations = 0;
  int tun_events = 0;
  int io_events = 0;
  int slow_counter = 0;
  time_t start_time = 0;
  bool tick_fired = false;

  FdSlot& slot(int fd) {
    if (static_cast<size_t>(fd) >= fds.size()) fds.resize(static_cast<size_t>(fd) + 64);
    return fds[static_cast<size_t>(fd)];
  }

  void apply(int fd) {
    FdSlot& s = slot(fd);
    uint32_t mask = 0;
    if (s.kind != 0 || s.read != nullptr) mask |= EPOLLIN;
    if (s.kind == 0 && s.write != nullptr) mask |= EPOLLOUT;
    if (mask == 0) {
      if (s.registered) epoll_ctl(kq, EPOLL_CTL_DEL, fd, nullptr);
      s.registered = false;
      s.mask = 0;
      s.gen = 0;
      return;
    }
    struct epoll_event ev{};
    ev.events = mask;
    if (!s.registered) {
      s.gen = next_gen++;
      if (next_gen == 0) next_gen = 1;
      ev.data.u64 = encode(fd, s.gen);
      if (epoll_ctl(kq, EPOLL_CTL_ADD, fd, &ev) == 0) {
        s.registered = true;
      } else if (errno == EEXIST) {
        epoll_ctl(kq, EPOLL_CTL_MOD, fd, &ev);
        s.registered = true;
      }
    } else if (mask != s.mask) {
      ev.data.u64 = encode(fd, s.gen);
      epoll_ctl(kq, EPOLL_CTL_MOD, fd, &ev);
    }
    s.mask = mask;
  }

  void push_timer(uintptr_t ident, const Timer& t) { heap.push(HeapItem{t.deadline, ident, t.seq}); }

  int next_timeout_ms() {
    uint64_t now = sys_now();
    while (!heap.empty()) {
      const HeapItem& top = heap.top();
      auto it = timers.find(top.ident);
      if (it == timers.end() || it->second.seq != top.seq) {
        heap.pop();
        continue;
      }
      if (top.deadline <= now) return 0;
      uint64_t d = top.deadline - now;
      return d < static_cast<uint64_t>(kWaitMs) ? static_cast<int>(d) : kWaitMs;
    }
    return kWaitMs;
  }

  void fire_timers();
};

namespace {
void assert_loop_thread([[maybe_unused]] const vc_loop_t* loop) {
  assert(loop->owner.load() == std::thread::id{} || loop->owner.load() == std::this_thread::get_id());
}
}  // namespace

extern "C" void vc_loop_watch_fd(vc_loop_t* loop, int32_t fd, int16_t filter, vc_io_watch_t* watch) {
  if (loop == nullptr || loop->kq < 0 || fd < 0) return;
  assert_loop_thread(loop);
  FdSlot& s = loop->slot(fd);
  s.kind = 0;
  if (filter == VC_FILTER_READ) s.read = watch;
  else if (filter == VC_FILTER_WRITE) s.write = watch;
  else return;
  loop->apply(fd);
}

extern "C" void vc_loop_unwatch_fd(vc_loop_t* loop, int32_t fd, int16_t filter) {
  if (loop == nullptr || loop->kq < 0 || fd < 0 || static_cast<size_t>(fd) >= loop->fds.size()) return;
  assert_loop_thread(loop);
  FdSlot& s = loop->slot(fd);
  if (s.kind != 0) return;
  if (filter == VC_FILTER_READ) s.read = nullptr;
  else if (filter == VC_FILTER_WRITE) s.write = nullptr;
  loop->apply(fd);
}

extern "C" void vc_loop_add_timer(vc_loop_t* loop, uintptr_t ident, int32_t period_ms, vc_io_watch_t* watch) {
  if (loop == nullptr || period_ms <= 0) return;
  assert_loop_thread(loop);
  Timer t{period_ms, sys_now() + static_cast<uint64_t>(period_ms), watch, ++loop->timer_seq};
  loop->timers[ident] = t;
  loop->push_timer(ident, t);
}

extern "C" void vc_loop_del_timer(vc_loop_t* loop, uintptr_t ident) {
  if (loop == nullptr) return;
  loop->timers.erase(ident);
}

void vc_loop::fire_timers() {
  uint64_t now = sys_now();
  while (!heap.empty()) {
    HeapItem top = heap.top();
    auto it = timers.find(top.ident);
    if (it == timers.end() || it->second.seq != top.seq) {
      heap.pop();
      continue;
    }
    if (top.deadline > now) break;
    heap.pop();
    Timer& t = it->second;
    // Periodic: the next deadline follows the last one, without bursts after a stall.
    t.deadline += static_cast<uint64_t>(t.period_ms);
    if (t.deadline <= now) t.deadline = now + static_cast<uint64_t>(t.period_ms);
    t.seq = ++timer_seq;
    push_timer(top.ident, t);
    vc_io_watch_t* watch = t.watch;
    if (top.ident == VC_LOOP_TICK_IDENT) {
      tick_fired = true;
    } else if (watch != nullptr && watch->handler != nullptr) {
      watch->handler(watch, 0, 0, VC_FILTER_TIMER);
    }
  }
}

extern "C" void vc_loop_wake(vc_loop_t* loop) {
  if (loop == nullptr || loop->wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t r = ::write(loop->wake_fd, &one, sizeof one);
  (void)r;
}

extern "C" void vc_engine_wake(void) {
  std::lock_guard lock(g_wake_mutex);
  if (g_wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t r = ::write(g_wake_fd, &one, sizeof one);
  (void)r;
}

vc_loop_t* vc_loop_create(vc_engine_t* engine, int32_t tun_fd, int* error) {
  auto loop = std::make_unique<vc_loop>();
  loop->engine = engine;
  loop->tun_fd = tun_fd;
  loop->kq = epoll_create1(EPOLL_CLOEXEC);
  if (loop->kq < 0) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  loop->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop->wake_fd < 0) {
    if (error != nullptr) *error = errno;
    ::close(loop->kq);
    return nullptr;
  }
  loop->slot(loop->wake_fd).kind = 2;
  loop->apply(loop->wake_fd);
  std::lock_guard lock(g_wake_mutex);
  g_wake_fd = loop->wake_fd;
  return loop.release();
}

void vc_loop_destroy(vc_loop_t* loop) {
  if (loop == nullptr) return;
  std::lock_guard lock(g_wake_mutex);
  if (g_wake_fd == loop->wake_fd) g_wake_fd = -1;
  if (loop->wake_fd >= 0) ::close(loop->wake_fd);
  if (loop->kq >= 0) ::close(loop->kq);
  delete loop;
}

int vc_loop_epoll_fd(const vc_loop_t* loop) { return loop != nullptr ? loop->kq : -1; }

extern "C" void vc_loop_run(vc_loop_t* loop) {
  if (loop == nullptr || loop->kq < 0 || loop->engine == nullptr) return;
  vc_engine_t* engine = loop->engine;
  loop->owner.store(std::this_thread::get_id());
  loop->start_time = ::time(nullptr);
  vc_engine_logf(engine, 2, "[LOOP] ENTER vc_loop_run: tun_fd=%d kq=%d", loop->tun_fd, loop->kq);

  int flags = fcntl(loop->tun_fd, F_GETFL);
  if (flags < 0) {
    vc_engine_logf(engine, 4, "[LOOP] TUN fd=%d fcntl FAILED: %s (errno=%d)", loop->tun_fd, strerror(errno), errno);
  } else {
    fcntl(loop->tun_fd, F_SETFL, flags | O_NONBLOCK);
    vc_engine_logf(engine, 2, "[LOOP] TUN fd=%d flags=0x%x → non-blocking OK", loop->tun_fd, flags);
  }
  uint8_t probe[16];
  ssize_t got = ::read(loop->tun_fd, probe, sizeof probe);
  if (got >= 0) vc_engine_logf(engine, 2, "[LOOP] TUN fd=%d test read got %zd bytes", loop->tun_fd, got);
  else if (errno == EAGAIN || errno == EWOULDBLOCK)
    vc_engine_logf(engine, 2, "[LOOP] TUN fd=%d is valid (EAGAIN = no data yet)", loop->tun_fd);
  else
    vc_engine_logf(engine, 4, "[LOOP] TUN fd=%d read FAILED: %s (errno=%d)", loop->tun_fd, strerror(errno), errno);

  if (loop->tun_fd >= 0) {
    FdSlot& ts = loop->slot(loop->tun_fd);
    ts.kind = 1;
    loop->apply(loop->tun_fd);
    if (!ts.registered)
      vc_engine_logf(engine, 4, "[LOOP] FAILED to register TUN fd=%d in epoll: %s", loop->tun_fd, strerror(errno));
    else
      vc_engine_logf(engine, 2, "[LOOP] Registered TUN fd=%d in epoll OK", loop->tun_fd);
  }
  vc_loop_add_timer(loop, VC_LOOP_TICK_IDENT, kTickMs, nullptr);
  vc_engine_log(engine, 2, "epoll event loop started on dedicated thread");

  struct epoll_event events[kMaxEvents];
  while (engine->is_running.load()) {
    int n = epoll_wait(loop->kq, events, kMaxEvents, loop->next_timeout_ms());
    if (n < 0) {
      if (errno == EINTR) continue;
      vc_engine_logf(engine, 4, "[LOOP] epoll error: %s (errno=%d)", strerror(errno), errno);
      break;
    }
    ++loop->iterations;
    int it = loop->iterations;
    long secs = static_cast<long>(::time(nullptr) - loop->start_time);
    if (it <= 10 || (it <= 500 && it % 50 == 0)) {
      vc_engine_logf(engine, 2, "[LOOP] iter=%d t=%lds n=%d tun=%d other=%d", it, secs, n, loop->tun_events,
                     loop->io_events);
    } else if (it % 1000 == 0) {
      uint64_t ok = 0, drop = 0;
      vc_tun_write_counters(&ok, &drop);
      vc_engine_logf(engine, 2, "[LOOP] heartbeat iter=%d t=%lds tun=%d other=%d tun_out_ok=%llu tun_out_drop=%llu",
                     it, secs, loop->tun_events, loop->io_events, static_cast<unsigned long long>(ok),
                     static_cast<unsigned long long>(drop));
    }
    loop->tick_fired = false;
    for (int i = 0; i < n; ++i) {
      int fd = static_cast<int>(events[i].data.u64 >> 32);
      uint32_t gen = static_cast<uint32_t>(events[i].data.u64);
      if (static_cast<size_t>(fd) >= loop->fds.size()) continue;
      FdSlot& s = loop->fds[static_cast<size_t>(fd)];
      if (!s.registered || s.gen != gen) continue;  // dropped or reused within this batch
      uint32_t ev = events[i].events;
      if (s.kind == 2) {
        uint64_t v = 0;
        ssize_t r = ::read(loop->wake_fd, &v, sizeof v);
        (void)r;
        vc_engine_log(engine, 1, "[LOOP] wake-up event received");
        continue;
      }
      if (s.kind == 1) {
        ++loop->tun_events;
        bool trace = loop->tun_events <= 5;
        if (trace) vc_engine_logf(engine, 2, "[LOOP] TUN read event #%d", loop->tun_events);
        vc_tun_read_batch(engine);
        if (trace) vc_engine_logf(engine, 2, "[LOOP] TUN read event #%d done", loop->tun_events);
        continue;
      }
      bool errored = (ev & (EPOLLERR | EPOLLHUP)) != 0;
      if ((ev & EPOLLIN) || (errored && s.read != nullptr)) {
        vc_io_watch_t* w = s.read;
        ++loop->io_events;
        bool trace = loop->io_events <= 5;
        if (trace) vc_engine_logf(engine, 2, "[LOOP] IO event #%d: ident=%d filter=%d", loop->io_events, fd, VC_FILTER_READ);
        if (w != nullptr && w->handler != nullptr) w->handler(w, 1, 0, VC_FILTER_READ);
        if (trace) vc_engine_logf(engine, 2, "[LOOP] IO event #%d handled", loop->io_events);
      }
      // The read handler may have dropped or replaced the registration, and
      // registrations of new descriptors may have moved the table.
      FdSlot& after = loop->fds[static_cast<size_t>(fd)];
      if (!after.registered || after.gen != gen) continue;
      if ((ev & EPOLLOUT) || (errored && after.write != nullptr && after.read == nullptr)) {
        vc_io_watch_t* w = after.write;
        ++loop->io_events;
        if (w != nullptr && w->handler != nullptr) w->handler(w, 0, 1, VC_FILTER_WRITE);
      }
    }
    loop->fire_timers();

    vc_flow_free_closed();
    vc_udp_free_parked();
    vc_lwip_check_timeouts();
    if (loop->tick_fired) vc_wg_tick();
    vc_openconnect_tick(loop);
    vc_flow_resume_deferred();
    vc_dns_housekeeping();
    vc_flow_connect_timeouts();
    vc_flow_early_start_tick();
    vc_mitm_script_pump();
    vc_group_prober_tick();
    vc_local_proxy_tick();

    if (++loop->slow_counter >= 100) {
      loop->slow_counter = 0;
      if (vc_traffic_cb cb = engine->traffic_cb.load())
        cb(engine->traffic_ud.load(), engine->bytes_up.load(), engine->bytes_down.load());
      vc_udp_reap_idle();
      vc::stats_snapshot();
      vc::recycle_memory(engine);
      vc::apply_network_change(engine);
    }
    vc_tun_flush_output();  // everything the stack produced in this pass, in one batch
  }
  vc_engine_logf(engine, 2, "[LOOP] EXIT vc_loop_run (iter=%d tun=%d other=%d)", loop->iterations, loop->tun_events,
                 loop->io_events);
  vc_loop_del_timer(loop, VC_LOOP_TICK_IDENT);
  if (loop->tun_fd >= 0 && static_cast<size_t>(loop->tun_fd) < loop->fds.size()) {
    FdSlot& ts = loop->fds[static_cast<size_t>(loop->tun_fd)];
    ts.kind = 0;
    ts.read = ts.write = nullptr;
    loop->apply(loop->tun_fd);
  }
  vc_flow_shutdown_all();
  vc_tun_flush_output();  // the resets of the flows just closed
  loop->owner.store(std::thread::id{});
}
