#include "flow/socket_relay.h"

#include <errno.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/relay_direction.h"
#include "loop/loop.h"

namespace vc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uintptr_t kStallTimer = 1;
constexpr int32_t kStallCheckMs = 1000;
constexpr uint32_t kWatchRead = 1, kWatchWrite = 2;
// Reads of one direction per wake-up while its sink takes everything: fewer
// passes for a busy pair, and still a bounded turn before the other pairs.
constexpr int kReadsPerWake = 4;

ssize_t read_socket(int fd, uint8_t* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n > 0) return n;
    if (n == 0) return RelayDirection::kSourceEnded;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return RelayDirection::kSourceFailed;
  }
}

ssize_t send_socket(int fd, const uint8_t* bytes, size_t length) {
  for (;;) {
    ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// One loop thread and the pairs on it.
struct Lane {
  // Direction i reads socket i and sends to the other one.
  struct Pair {
    Pair(Lane& o, UniqueFd& a, UniqueFd& b, std::function<void()> e)
        : owner(o),
          fd{std::move(a), std::move(b)},
          dir{RelayDirection(o.options.buffer, o.options.max_buffer),
              RelayDirection(o.options.buffer, o.options.max_buffer)},
          ended(std::move(e)) {}
    Lane& owner;
    UniqueFd fd[2];
    RelayDirection dir[2];
    std::function<void()> ended;
    bool shut[2] = {false, false};  // direction i's end passed on
    Clock::time_point waiting_since[2];  // while direction i waits for its sink: since its last progress
    vc_io_watch_t read_watch[2]{}, write_watch[2]{};
    uint32_t watched[2] = {0, 0};
  };

  explicit Lane(const SocketRelays::Options& o) : options(o) {}

  const SocketRelays::Options& options;
  vc_loop_t* loop = nullptr;  // made with its first pair, under the relays' mutex
  std::thread thread;
  std::unordered_map<Pair*, std::unique_ptr<Pair>> pairs;  // relay thread only
  std::atomic<size_t> live{0};
  vc_io_watch_t stall_watch{};

  bool start_locked();
  void begin(std::unique_ptr<Pair> pair);
  void on_ready(Pair& p, int side, bool readable);
  // Ends the pair (its callback runs, then both sockets close).
  void end(Pair& p);
  void watch(Pair& p);
  void check_stalls();
};

}  // namespace

struct SocketRelays::Impl {
  explicit Impl(Options o) : options(o) {
    size_t n = options.threads;
    if (n == 0) {
      cpu_set_t allowed;
      n = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<size_t>(CPU_COUNT(&allowed)) : 1;
      n = std::clamp<size_t>(n, 1, kMostThreads);
    }
    for (size_t i = 0; i < n; ++i) lanes.push_back(std::make_unique<Lane>(options));
  }
  static constexpr size_t kMostThreads = 4;
  const Options options;
  std::mutex mutex;  // guards accepting and the lanes' starts
  bool accepting = true;
  std::vector<std::unique_ptr<Lane>> lanes;
};

bool Lane::start_locked() {
  if (loop != nullptr) return true;
  int error = 0;
  loop = vc_loop_new(&error);
  if (loop == nullptr) return false;
  try {
    thread = std::thread([l = loop, log = options.log] {
      LogScope scope(log.get());
      vc_loop_run(l);
    });
  } catch (const std::system_error&) {
    vc_loop_destroy(loop);
    loop = nullptr;
    return false;
  }
  return true;
}

void Lane::begin(std::unique_ptr<Pair> pair) {
  Pair& p = *pair;
  for (int side = 0; side < 2; ++side) {
    p.read_watch[side] = {&p, p.fd[side].get(), {}, [](vc_io_watch_t* w, int32_t, int32_t, int32_t) {
                            auto& q = *static_cast<Pair*>(w->ctx);
                            q.owner.on_ready(q, w == &q.read_watch[0] ? 0 : 1, true);
                          }};
    p.write_watch[side] = {&p, p.fd[side].get(), {}, [](vc_io_watch_t* w, int32_t, int32_t, int32_t) {
                             auto& q = *static_cast<Pair*>(w->ctx);
                             q.owner.on_ready(q, w == &q.write_watch[0] ? 0 : 1, false);
                           }};
  }
  if (pairs.empty()) {
    stall_watch = {this, -1, {}, [](vc_io_watch_t* w, int32_t, int32_t, int32_t) {
                     static_cast<Lane*>(w->ctx)->check_stalls();
                   }};
    vc_loop_add_timer(loop, kStallTimer, kStallCheckMs, &stall_watch);
  }
  pairs.emplace(&p, std::move(pair));
  watch(p);
}

// A readable socket feeds its own direction; a writable one takes the
// other direction's bytes.
void Lane::on_ready(Pair& p, int side, bool readable) {
  int d = readable ? side : 1 - side;
  int source = p.fd[d].get(), sink = p.fd[1 - d].get();
  const bool was_waiting = p.dir[d].state() == RelayDirection::State::kWaitingSink;
  const uint64_t moved_before = p.dir[d].moved();
  RelayDirection::State state = p.dir[d].pump(
      [source](uint8_t* buffer, size_t capacity) { return read_socket(source, buffer, capacity); },
      [sink](const uint8_t* bytes, size_t length) { return send_socket(sink, bytes, length); }, kReadsPerWake);
  if (state == RelayDirection::State::kFailed) {
    end(p);
    return;
  }
  if (state == RelayDirection::State::kEnded && !p.shut[d]) {
    ::shutdown(sink, SHUT_WR);
    p.shut[d] = true;
  }
  if (p.dir[0].done() && p.dir[1].done()) {
    end(p);
    return;
  }
  if (state == RelayDirection::State::kWaitingSink && (!was_waiting || p.dir[d].moved() != moved_before))
    p.waiting_since[d] = Clock::now();
  watch(p);
}

void Lane::watch(Pair& p) {
  using State = RelayDirection::State;
  for (int side = 0; side < 2; ++side) {
    uint32_t want = (p.dir[side].state() == State::kWaitingSource ? kWatchRead : 0) |
                    (p.dir[1 - side].state() == State::kWaitingSink ? kWatchWrite : 0);
    if (want == p.watched[side]) continue;
    if (vc_loop_set_fd_watches(loop, p.fd[side].get(), (want & kWatchRead) ? &p.read_watch[side] : nullptr,
                               (want & kWatchWrite) ? &p.write_watch[side] : nullptr) != 0) {
      end(p);
      return;
    }
    p.watched[side] = want;
  }
}

void Lane::end(Pair& p) {
  for (int side = 0; side < 2; ++side) {
    if (p.watched[side] != 0) vc_loop_set_fd_watches(loop, p.fd[side].get(), nullptr, nullptr);
  }
  auto owned = std::move(pairs[&p]);
  pairs.erase(&p);
  if (pairs.empty()) vc_loop_del_timer(loop, kStallTimer);
  live.fetch_sub(1);
  if (p.ended) p.ended();
}

// A sink that took none of the bytes waiting for it for the stall limit
// ends its pair.
void Lane::check_stalls() {
  auto now = Clock::now();
  std::vector<Pair*> stalled;
  for (auto& [raw, pair] : pairs) {
    for (int d = 0; d < 2; ++d) {
      if (pair->dir[d].state() == RelayDirection::State::kWaitingSink &&
          now - pair->waiting_since[d] >= options.stall_limit)
        stalled.push_back(raw);
    }
  }
  for (Pair* p : stalled) {
    if (pairs.count(p) != 0) end(*p);
  }
}

SocketRelays::SocketRelays(Options options) : impl_(std::make_unique<Impl>(options)) {}

SocketRelays::~SocketRelays() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->accepting = false;
  }
  for (auto& lane : impl_->lanes) {
    if (lane->loop == nullptr) continue;
    // Posted after every pair's start, so it ends them all.
    vc_loop_post(lane->loop, [l = lane.get()] {
      while (!l->pairs.empty()) l->end(*l->pairs.begin()->first);
      vc_loop_stop(l->loop);
    });
  }
  for (auto& lane : impl_->lanes) {
    if (lane->loop == nullptr) continue;
    lane->thread.join();
    vc_loop_destroy(lane->loop);
  }
}

bool SocketRelays::add(UniqueFd& a, UniqueFd& b, std::function<void()> ended) {
  if (!a || !b) return false;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->accepting) return false;
  // An idle running lane, else one not started yet, else the running one
  // with the fewest pairs.
  Lane* least = nullptr;
  Lane* unstarted = nullptr;
  for (auto& l : impl_->lanes) {
    if (l->loop == nullptr) unstarted = unstarted != nullptr ? unstarted : l.get();
    else if (least == nullptr || l->live.load() < least->live.load()) least = l.get();
  }
  Lane* lane = least != nullptr && least->live.load() == 0 ? least : unstarted != nullptr ? unstarted : least;
  if (!lane->start_locked()) return false;
  auto pair =
      std::make_shared<std::unique_ptr<Lane::Pair>>(std::make_unique<Lane::Pair>(*lane, a, b, std::move(ended)));
  lane->live.fetch_add(1);
  if (!vc_loop_post(lane->loop, [lane, pair] { lane->begin(std::move(*pair)); })) {
    lane->live.fetch_sub(1);
    a = std::move((*pair)->fd[0]);
    b = std::move((*pair)->fd[1]);
    return false;
  }
  return true;
}

size_t SocketRelays::count() const {
  size_t n = 0;
  for (auto& lane : impl_->lanes) n += lane->live.load();
  return n;
}

}  // namespace vc
