#include "loop/loop.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/log.h"

namespace {

constexpr int kMaxEvents = 64;

// What one descriptor is registered for. The generation goes into every
// epoll event so that an event for a descriptor that was dropped and reused
// earlier in the same batch is recognised and skipped.
struct FdSlot {
  vc_io_watch_t* read = nullptr;
  vc_io_watch_t* write = nullptr;
  uint32_t gen = 0;
  uint32_t mask = 0;
  bool registered = false;
  bool wake = false;  // the loop's own eventfd
  bool shared = false;  // a listener other loops watch too (EPOLLEXCLUSIVE)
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

struct Hook {
  vc_loop_hook_fn fn;
  void* ctx;
};

uint64_t encode(int fd, uint32_t gen) { return (static_cast<uint64_t>(static_cast<uint32_t>(fd)) << 32) | gen; }

uint64_t monotonic_ms(void*) { return sys_now(); }

}  // namespace

// Cleared under its mutex before the loop goes.
struct vc_loop_link {
  mutable std::mutex mutex;
  vc_loop_t* loop = nullptr;
};

struct vc_loop {
  int ep = -1;
  int wake_fd = -1;
  // The thread inside vc_loop_run; registrations come from it alone (or from
  // the starting thread before it exists).
  std::atomic<std::thread::id> owner{};
  std::atomic<bool> stop{false};
  vc_loop_clock_fn clock = &monotonic_ms;
  void* clock_ctx = nullptr;
  std::vector<FdSlot> fds;
  uint32_t next_gen = 1;
  std::unordered_map<uintptr_t, Timer> timers;
  std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<>> heap;
  uint64_t timer_seq = 0;
  std::vector<Hook> hooks;
  bool in_hooks = false;
  bool hooks_removed = false;
  vc_loop_counters counters{};
  // The VC_READY_* bits of the descriptor being dispatched.
  int32_t ready_flags = 0;
  std::mutex posted_mutex;
  std::vector<vc_loop_task> posted;
  vc_loop_link_ptr link = std::make_shared<vc_loop_link>();

  uint64_t now() { return clock(clock_ctx); }

  FdSlot& slot(int fd) {
    if (static_cast<size_t>(fd) >= fds.size()) fds.resize(static_cast<size_t>(fd) + 64);
    return fds[static_cast<size_t>(fd)];
  }

  // False with errno set when epoll refused the descriptor.
  bool apply(int fd) {
    FdSlot& s = slot(fd);
    uint32_t mask = 0;
    // The peer's FIN is asked for with every read watch: it comes only with
    // readability (which a socket at its end has anyway), never alone.
    // A shared listener is only read; epoll takes no other bit beside
    // EPOLLEXCLUSIVE, and takes it only when the descriptor is added.
    if (s.wake) mask |= EPOLLIN;
    else if (s.shared && s.read != nullptr) mask |= EPOLLIN | EPOLLEXCLUSIVE;
    else if (s.read != nullptr) mask |= EPOLLIN | EPOLLRDHUP;
    if (!s.wake && !s.shared && s.write != nullptr) mask |= EPOLLOUT;
    if (mask == 0) {
      if (s.registered) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ++counters.epoll_calls;
      }
      s.registered = false;
      s.shared = false;
      s.mask = 0;
      s.gen = 0;
      return true;
    }
    struct epoll_event ev{};
    ev.events = mask;
    if (!s.registered) {
      s.gen = next_gen++;
      if (next_gen == 0) next_gen = 1;
      ev.data.u64 = encode(fd, s.gen);
      ++counters.epoll_calls;
      if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0) {
        s.registered = true;
      } else if (errno == EEXIST) {
        epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
        ++counters.epoll_calls;
        s.registered = true;
      } else {
        int saved = errno;
        vc_logf(4, "[LOOP] cannot watch fd=%d: %s (errno=%d)", fd, strerror(saved), saved);
        errno = saved;
        return false;
      }
    } else if (mask != s.mask) {
      ev.data.u64 = encode(fd, s.gen);
      epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
      ++counters.epoll_calls;
    }
    s.mask = mask;
    return true;
  }

  // The heap keeps stale entries of replaced or deleted timers; they are
  // dropped when they reach the top.
  const HeapItem* live_top() {
    while (!heap.empty()) {
      const HeapItem& top = heap.top();
      auto it = timers.find(top.ident);
      if (it != timers.end() && it->second.seq == top.seq) return &top;
      heap.pop();
    }
    return nullptr;
  }

  int next_timeout_ms() {
    const HeapItem* top = live_top();
    if (top == nullptr) return -1;
    uint64_t now_ms = now();
    if (top->deadline <= now_ms) return 0;
    uint64_t d = top->deadline - now_ms;
    return d > 0x7fffffffu ? 0x7fffffff : static_cast<int>(d);
  }

  void fire_timers();
  void run_posted();
  void dispatch(const struct epoll_event& event);
  void run_hooks();
  void compact_hooks() {
    if (!hooks_removed) return;
    std::erase_if(hooks, [](const Hook& h) { return h.fn == nullptr; });
    hooks_removed = false;
  }
};

namespace {
void assert_loop_thread([[maybe_unused]] const vc_loop_t* loop) {
  assert(loop->owner.load() == std::thread::id{} || loop->owner.load() == std::this_thread::get_id());
}
}  // namespace

extern "C" int vc_loop_on_its_thread(const vc_loop_t* loop) {
  return loop != nullptr && loop->owner.load() == std::this_thread::get_id() ? 1 : 0;
}

namespace {
// The slot of a descriptor a caller registers, or null with errno set: never
// the loop's own eventfd; a shared listener is watched for reading alone,
// and a descriptor is either that or watched as any other.
FdSlot* slot_to_watch(vc_loop_t* loop, int32_t fd, bool shared) {
  if (loop == nullptr || loop->ep < 0 || fd < 0) {
    errno = EINVAL;
    return nullptr;
  }
  assert_loop_thread(loop);
  FdSlot& s = loop->slot(fd);
  bool refused = s.wake || (shared ? s.write != nullptr || (s.registered && !s.shared) : s.shared);
  if (refused) {
    errno = EINVAL;
    return nullptr;
  }
  return &s;
}
}  // namespace

extern "C" int32_t vc_loop_watch_fd(vc_loop_t* loop, int32_t fd, int16_t filter, vc_io_watch_t* watch) {
  FdSlot* s = slot_to_watch(loop, fd, false);
  if (s == nullptr || (filter != VC_FILTER_READ && filter != VC_FILTER_WRITE)) {
    errno = EINVAL;
    return -1;
  }
  (filter == VC_FILTER_READ ? s->read : s->write) = watch;
  if (loop->apply(fd)) return 0;
  (filter == VC_FILTER_READ ? loop->slot(fd).read : loop->slot(fd).write) = nullptr;
  return -1;
}

extern "C" int32_t vc_loop_watch_shared_listener(vc_loop_t* loop, int32_t fd, vc_io_watch_t* watch) {
  FdSlot* s = watch != nullptr ? slot_to_watch(loop, fd, true) : nullptr;
  if (s == nullptr) {
    errno = EINVAL;
    return -1;
  }
  s->shared = true;
  s->read = watch;
  if (loop->apply(fd)) return 0;
  FdSlot& refused = loop->slot(fd);
  refused.read = nullptr;
  refused.shared = false;
  return -1;
}

extern "C" int32_t vc_loop_set_fd_watches(vc_loop_t* loop, int32_t fd, vc_io_watch_t* read, vc_io_watch_t* write) {
  FdSlot* s = slot_to_watch(loop, fd, false);
  if (s == nullptr) return -1;
  s->read = read;
  s->write = write;
  if (loop->apply(fd)) return 0;
  FdSlot& refused = loop->slot(fd);
  refused.read = refused.write = nullptr;
  return -1;
}

extern "C" void vc_loop_unwatch_fd(vc_loop_t* loop, int32_t fd, int16_t filter) {
  if (loop == nullptr || loop->ep < 0 || fd < 0 || static_cast<size_t>(fd) >= loop->fds.size()) return;
  assert_loop_thread(loop);
  FdSlot& s = loop->slot(fd);
  if (s.wake) return;
  if (filter == VC_FILTER_READ) s.read = nullptr;
  else if (filter == VC_FILTER_WRITE) s.write = nullptr;
  loop->apply(fd);
}

extern "C" void vc_loop_forget_fd(vc_loop_t* loop, int32_t fd) {
  if (loop == nullptr || fd < 0 || static_cast<size_t>(fd) >= loop->fds.size()) return;
  assert_loop_thread(loop);
  FdSlot& s = loop->slot(fd);
  if (s.wake) return;
  s = FdSlot{};
}

extern "C" int32_t vc_loop_ready_flags(const vc_loop_t* loop) { return loop != nullptr ? loop->ready_flags : 0; }

extern "C" void vc_loop_add_timer(vc_loop_t* loop, uintptr_t ident, int32_t period_ms, vc_io_watch_t* watch) {
  if (loop == nullptr || period_ms <= 0) return;
  assert_loop_thread(loop);
  Timer t{period_ms, loop->now() + static_cast<uint64_t>(period_ms), watch, ++loop->timer_seq};
  loop->timers[ident] = t;
  loop->heap.push(HeapItem{t.deadline, ident, t.seq});
}

extern "C" void vc_loop_del_timer(vc_loop_t* loop, uintptr_t ident) {
  if (loop == nullptr) return;
  assert_loop_thread(loop);
  loop->timers.erase(ident);
}

extern "C" int vc_loop_add_pass_hook(vc_loop_t* loop, vc_loop_hook_fn fn, void* ctx) {
  if (loop == nullptr || fn == nullptr) return -1;
  assert_loop_thread(loop);
  for (const Hook& h : loop->hooks) {
    if (h.fn == fn && h.ctx == ctx) return 0;
  }
  loop->hooks.push_back(Hook{fn, ctx});
  return 0;
}

extern "C" void vc_loop_remove_pass_hook(vc_loop_t* loop, vc_loop_hook_fn fn, void* ctx) {
  if (loop == nullptr) return;
  assert_loop_thread(loop);
  for (Hook& h : loop->hooks) {
    if (h.fn == fn && h.ctx == ctx) {
      h.fn = nullptr;
      loop->hooks_removed = true;
    }
  }
  if (!loop->in_hooks) loop->compact_hooks();
}

void vc_loop::fire_timers() {
  uint64_t now_ms = now();
  while (const HeapItem* live = live_top()) {
    if (live->deadline > now_ms) break;
    HeapItem top = *live;
    heap.pop();
    Timer& t = timers[top.ident];
    t.deadline += static_cast<uint64_t>(t.period_ms);
    if (t.deadline <= now_ms) t.deadline = now_ms + static_cast<uint64_t>(t.period_ms);
    t.seq = ++timer_seq;
    heap.push(HeapItem{t.deadline, top.ident, t.seq});
    vc_io_watch_t* watch = t.watch;
    if (watch != nullptr && watch->handler != nullptr) watch->handler(watch, 0, 0, VC_FILTER_TIMER);
  }
}

void vc_loop::dispatch(const struct epoll_event& event) {
  int fd = static_cast<int>(event.data.u64 >> 32);
  uint32_t gen = static_cast<uint32_t>(event.data.u64);
  if (static_cast<size_t>(fd) >= fds.size()) return;
  FdSlot& s = fds[static_cast<size_t>(fd)];
  if (!s.registered || s.gen != gen) return;  // dropped or reused within this batch
  uint32_t ev = event.events;
  if (s.wake) {
    uint64_t v = 0;
    ssize_t r = ::read(wake_fd, &v, sizeof v);
    (void)r;
    ++counters.wakeups;
    vc_logf(1, "[LOOP] wake-up event received");
    return;
  }
  bool errored = (ev & (EPOLLERR | EPOLLHUP)) != 0;
  ready_flags = ((ev & EPOLLRDHUP) ? VC_READY_PEER_CLOSED : 0) | (errored ? VC_READY_ERROR : 0);
  struct Clear {
    int32_t& flags;
    ~Clear() { flags = 0; }
  } clear{ready_flags};
  if ((ev & EPOLLIN) || (errored && s.read != nullptr)) {
    vc_io_watch_t* w = s.read;
    ++counters.io_events;
    bool trace = counters.io_events <= 5;
    if (trace)
      vc_logf(2, "[LOOP] IO event #%llu: ident=%d filter=%d", static_cast<unsigned long long>(counters.io_events), fd,
              VC_FILTER_READ);
    if (w != nullptr && w->handler != nullptr) w->handler(w, 1, 0, VC_FILTER_READ);
    if (trace) vc_logf(2, "[LOOP] IO event #%llu handled", static_cast<unsigned long long>(counters.io_events));
  }
  // The read handler may have dropped or replaced the registration, and
  // registrations of new descriptors may have moved the table.
  FdSlot& after = fds[static_cast<size_t>(fd)];
  if (!after.registered || after.gen != gen) return;
  if ((ev & EPOLLOUT) || (errored && after.write != nullptr && after.read == nullptr)) {
    vc_io_watch_t* w = after.write;
    ++counters.io_events;
    if (w != nullptr && w->handler != nullptr) w->handler(w, 0, 1, VC_FILTER_WRITE);
  }
}

void vc_loop::run_posted() {
  std::vector<vc_loop_task> batch;
  {
    std::lock_guard lock(posted_mutex);
    batch.swap(posted);
  }
  for (vc_loop_task& task : batch) {
    ++counters.tasks;
    task();
  }
}

void vc_loop::run_hooks() {
  // By index: a hook may add hooks (they run from the next pass on).
  in_hooks = true;
  size_t count = hooks.size();
  for (size_t i = 0; i < count; ++i) {
    Hook h = hooks[i];
    if (h.fn != nullptr) h.fn(h.ctx);
  }
  in_hooks = false;
  compact_hooks();
}

extern "C" void vc_loop_wake(vc_loop_t* loop) {
  if (loop == nullptr || loop->wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t r = ::write(loop->wake_fd, &one, sizeof one);
  (void)r;
}

extern "C" void vc_loop_stop(vc_loop_t* loop) {
  if (loop == nullptr) return;
  loop->stop.store(true);
  vc_loop_wake(loop);
}

bool vc_loop_post(vc_loop_t* loop, vc_loop_task task) {
  if (loop == nullptr || !task) return false;
  {
    std::lock_guard lock(loop->posted_mutex);
    loop->posted.push_back(std::move(task));
  }
  vc_loop_wake(loop);
  return true;
}

vc_loop_link_ptr vc_loop_link_of(vc_loop_t* loop) { return loop != nullptr ? loop->link : nullptr; }

bool vc_loop_link_post(const vc_loop_link_t* link, vc_loop_task task) {
  if (link == nullptr) return false;
  std::lock_guard lock(link->mutex);
  return vc_loop_post(link->loop, std::move(task));
}

void vc_loop_link_wake(const vc_loop_link_t* link) {
  if (link == nullptr) return;
  std::lock_guard lock(link->mutex);
  vc_loop_wake(link->loop);
}

vc_loop_t* vc_loop_new(int* error) {
  auto loop = std::make_unique<vc_loop>();
  loop->ep = epoll_create1(EPOLL_CLOEXEC);
  if (loop->ep < 0) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  loop->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop->wake_fd < 0) {
    if (error != nullptr) *error = errno;
    ::close(loop->ep);
    return nullptr;
  }
  loop->slot(loop->wake_fd).wake = true;
  loop->apply(loop->wake_fd);
  loop->link->loop = loop.get();
  return loop.release();
}

void vc_loop_destroy(vc_loop_t* loop) {
  if (loop == nullptr) return;
  {
    std::lock_guard lock(loop->link->mutex);
    loop->link->loop = nullptr;
  }
  if (loop->wake_fd >= 0) ::close(loop->wake_fd);
  if (loop->ep >= 0) ::close(loop->ep);
  delete loop;
}

int vc_loop_epoll_fd(const vc_loop_t* loop) { return loop != nullptr ? loop->ep : -1; }

void vc_loop_set_clock(vc_loop_t* loop, vc_loop_clock_fn fn, void* ctx) {
  if (loop == nullptr) return;
  loop->clock = fn != nullptr ? fn : &monotonic_ms;
  loop->clock_ctx = fn != nullptr ? ctx : nullptr;
}

int vc_loop_next_timeout_ms(vc_loop_t* loop) { return loop != nullptr ? loop->next_timeout_ms() : -1; }

vc_loop_counters vc_loop_get_counters(const vc_loop_t* loop) {
  return loop != nullptr ? loop->counters : vc_loop_counters{};
}

int vc_loop_run_once(vc_loop_t* loop, int max_wait_ms) {
  if (loop == nullptr || loop->ep < 0) return -1;
  assert_loop_thread(loop);
  int wait = loop->next_timeout_ms();
  if (max_wait_ms >= 0 && (wait < 0 || wait > max_wait_ms)) wait = max_wait_ms;
  if (loop->stop.load()) wait = 0;
  struct epoll_event events[kMaxEvents];
  int n = epoll_wait(loop->ep, events, kMaxEvents, wait);
  if (n < 0) {
    if (errno != EINTR) return -1;
    n = 0;
  }
  ++loop->counters.passes;
  loop->counters.last_events = static_cast<uint64_t>(n);
  for (int i = 0; i < n; ++i) loop->dispatch(events[i]);
  loop->run_posted();
  loop->fire_timers();
  loop->run_hooks();
  return n;
}

extern "C" void vc_loop_run(vc_loop_t* loop) {
  if (loop == nullptr || loop->ep < 0) return;
  loop->owner.store(std::this_thread::get_id());
  while (!loop->stop.load()) {
    if (vc_loop_run_once(loop, -1) < 0) {
      vc_logf(4, "[LOOP] epoll error: %s (errno=%d)", strerror(errno), errno);
      break;
    }
  }
  loop->owner.store(std::thread::id{});
}

