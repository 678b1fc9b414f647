// What the engine's loop thread runs: the engine registers the tunnel
// descriptor, its subsystems' per-pass hooks and the housekeeping timers on
// the loop, runs it, and closes every flow when it ends.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "common/log.h"
#include "dns/tun_dns.h"
#include "engine/engine_state.h"
#include "engine/lan_address.h"
#include "engine/pending_parts.h"
#include "local/local_proxy.h"
#include "loop/quic_rx.h"
#include "tun/tun_io.h"
#include "vpn/vpn_services.h"

namespace vc {
namespace {

// Time-driven housekeeping: deadlines of flows, idle sessions, lwIP's
// protocol timers (their own period is 250 ms) and the VPN ticks.
constexpr int32_t kTickMs = 250;
// Statistics, the traffic callback and the reaping of idle UDP sessions.
constexpr int32_t kSlowMs = 1000;

constexpr uintptr_t kTickIdent = 0x77000001u;
constexpr uintptr_t kSlowIdent = 0x77000002u;

struct LoopThread {
  vc_engine_t* engine = nullptr;
  vc_loop_t* loop = nullptr;
  int tun_fd = -1;
  bool tun_watched = false;
  vc_io_watch_t tun_watch{};
  vc_io_watch_t tick_watch{};
  vc_io_watch_t slow_watch{};
  uint64_t tun_events = 0;
  time_t start_time = 0;
};

void on_tun_readable(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  auto* t = static_cast<LoopThread*>(w->ctx);
  ++t->tun_events;
  bool trace = t->tun_events <= 5;
  if (trace) vc_engine_logf(t->engine, 2, "[LOOP] TUN read event #%llu", static_cast<unsigned long long>(t->tun_events));
  if (!vc_tun_read_batch(t->engine)) {
    // Nothing will come through it again, and it would report itself
    // readable on every pass: the loop lets it go (the local proxy, which
    // needs no device, keeps serving until the engine is stopped).
    vc_loop_unwatch_fd(t->loop, t->tun_fd, VC_FILTER_READ);
    t->tun_watched = false;
    vc_engine_logf(t->engine, 4, "[TUN] the tunnel device is gone (its interface was deleted): no more packets are read");
  }
  if (trace)
    vc_engine_logf(t->engine, 2, "[LOOP] TUN read event #%llu done", static_cast<unsigned long long>(t->tun_events));
}

void on_tick(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  auto* t = static_cast<LoopThread*>(w->ctx);
  vc_vpn_tick(t->engine);
  // Answers post the retry of the flows waiting for a name; the tick ends
  // those that waited too long.
  vc_flow_resume_deferred(t->engine);
  vc_flow_connect_timeouts(t->engine);
  vc_flow_early_start_tick(t->engine);
}

void on_slow(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  vc_engine_t* e = static_cast<LoopThread*>(w->ctx)->engine;
  if (vc_traffic_cb cb = e->traffic_cb.load()) cb(e->traffic_ud.load(), e->bytes_up.load(), e->bytes_down.load());
  vc_udp_reap_idle(e);
  stats_snapshot(e);
}

void hook_flow_free_closed(void* ctx) { vc_flow_free_closed(static_cast<LoopThread*>(ctx)->engine); }
void hook_udp_free_parked(void* ctx) { vc_udp_free_parked(static_cast<LoopThread*>(ctx)->engine); }
void hook_stack_timeouts(void* ctx) { vc_lwip_check_timeouts(static_cast<LoopThread*>(ctx)->engine); }
void hook_dns(void* ctx) { vc_dns_housekeeping(static_cast<LoopThread*>(ctx)->engine); }
void hook_scripts(void* ctx) { vc_mitm_script_pump(static_cast<LoopThread*>(ctx)->engine); }
void hook_local_proxy(void* ctx) { vc_local_proxy_tick(static_cast<LoopThread*>(ctx)->engine); }
void hook_tun_flush(void* ctx) { vc_tun_flush_output(static_cast<LoopThread*>(ctx)->engine); }

void hook_heartbeat(void* ctx) {
  auto* t = static_cast<LoopThread*>(ctx);
  vc_loop_counters c = vc_loop_get_counters(t->loop);
  uint64_t it = c.passes;
  if (!(it <= 10 || (it <= 500 && it % 50 == 0) || it % 1000 == 0)) return;
  if (!engine_log_enabled(t->engine, VC_LOG_INFO)) return;
  long secs = static_cast<long>(::time(nullptr) - t->start_time);
  if (it % 1000 != 0 || it <= 500) {
    vc_engine_logf(t->engine, 2, "[LOOP] iter=%llu t=%lds n=%llu tun=%llu other=%llu",
                   static_cast<unsigned long long>(it), secs, static_cast<unsigned long long>(c.last_events),
                   static_cast<unsigned long long>(t->tun_events), static_cast<unsigned long long>(c.io_events));
    return;
  }
  uint64_t ok = 0, drop = 0;
  vc_tun_write_counters(t->engine, &ok, &drop);
  vc_engine_logf(t->engine, 2, "[LOOP] heartbeat iter=%llu t=%lds tun=%llu other=%llu tun_out_ok=%llu tun_out_drop=%llu",
                 static_cast<unsigned long long>(it), secs, static_cast<unsigned long long>(t->tun_events),
                 static_cast<unsigned long long>(c.io_events), static_cast<unsigned long long>(ok),
                 static_cast<unsigned long long>(drop));
}

// In pass order; the batched tunnel writes go last so that everything the
// stack produced in a pass leaves in one batch.
constexpr vc_loop_hook_fn kHooks[] = {
    hook_flow_free_closed, hook_udp_free_parked, hook_stack_timeouts, hook_dns,
    hook_scripts,          hook_local_proxy,     hook_heartbeat,      hook_tun_flush,
};

void register_tun(LoopThread& t) {
  vc_engine_t* e = t.engine;
  int fd = t.tun_fd;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    vc_engine_logf(e, 4, "[LOOP] TUN fd=%d fcntl FAILED: %s (errno=%d)", fd, strerror(errno), errno);
  } else {
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    vc_engine_logf(e, 2, "[LOOP] TUN fd=%d flags=0x%x → non-blocking OK", fd, flags);
  }
  // No test read: a packet already queued (the first lookup after the routes
  // went up) would be taken and dropped by it.
  t.tun_watch = vc_io_watch_t{&t, fd, {}, on_tun_readable};
  t.tun_watched = vc_loop_watch_fd(t.loop, fd, VC_FILTER_READ, &t.tun_watch) == 0;
  if (!t.tun_watched)
    vc_engine_logf(e, 4, "[LOOP] FAILED to register TUN fd=%d in epoll: %s", fd, strerror(errno));
  else
    vc_engine_logf(e, 2, "[LOOP] Registered TUN fd=%d in epoll OK", fd);
}

}  // namespace

void run_engine_loop(vc_engine_t* e) {
  // A write to a socket whose peer has gone gives EPIPE on this thread
  // instead of a process-wide SIGPIPE; the host's own dispositions stay.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  LoopThread t;
  t.engine = e;
  t.loop = e->loop;
  t.tun_fd = e->tun_fd.load();
  t.start_time = ::time(nullptr);
  vc_engine_logf(e, 2, "[LOOP] ENTER vc_loop_run: tun_fd=%d kq=%d", t.tun_fd, vc_loop_epoll_fd(t.loop));
  if (t.tun_fd >= 0) register_tun(t);
  else vc_engine_log(e, 2, "[LOOP] no TUN: serving the local proxy only");
  t.tick_watch = vc_io_watch_t{&t, -1, {}, on_tick};
  t.slow_watch = vc_io_watch_t{&t, -1, {}, on_slow};
  vc_loop_add_timer(t.loop, kTickIdent, kTickMs, &t.tick_watch);
  vc_loop_add_timer(t.loop, kSlowIdent, kSlowMs, &t.slow_watch);
  for (vc_loop_hook_fn fn : kHooks) vc_loop_add_pass_hook(t.loop, fn, &t);
  LanAddressWatcherPtr lan_watch = lan_address_watch(t.loop, e->lan_address);
  take_pending_requests(e);
  // The group prober keeps its own timer from its first tick on.
  engine_post(e, [e] { vc_group_prober_tick(e); });
  vc_engine_log(e, 2, "epoll event loop started on dedicated thread");
  {
    std::lock_guard ready(e->loop_ready_mutex);
    e->loop_ready = true;
  }
  e->loop_ready_changed.notify_all();

  vc_loop_run(t.loop);

  vc_loop_counters c = vc_loop_get_counters(t.loop);
  vc_engine_logf(e, 2, "[LOOP] EXIT vc_loop_run (iter=%llu tun=%llu other=%llu)",
                 static_cast<unsigned long long>(c.passes), static_cast<unsigned long long>(t.tun_events),
                 static_cast<unsigned long long>(c.io_events));
  lan_watch.reset();
  for (vc_loop_hook_fn fn : kHooks) vc_loop_remove_pass_hook(t.loop, fn, &t);
  vc_loop_del_timer(t.loop, kTickIdent);
  vc_loop_del_timer(t.loop, kSlowIdent);
  vc_group_prober_reset(e);  // its sockets and timer leave the loop with it
  if (t.tun_watched) vc_loop_unwatch_fd(t.loop, t.tun_fd, VC_FILTER_READ);
  vc_flow_shutdown_all(e);
  vc_quic_rx_forget_all(e->quic_rx.get());
  vc_vpn_shutdown(e);
  vc_tun_flush_output(e);  // the resets of the flows just closed
  vc_tun_finish_writes(e);
}

}  // namespace vc
