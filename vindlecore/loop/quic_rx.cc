#include "loop/quic_rx.h"

#include <mutex>
#include <vector>

#include "common/log.h"

namespace {
// Every loop of the process takes its slots from one table. A slot's fd,
// loop and in_use change under the mutex; the rest of a slot in use is its
// loop's alone, and each loop drives only its own slots.
struct SlotTable {
  std::mutex mutex;
  vc_quic_rx_slot_t slots[VC_QUIC_RX_SLOTS];
  SlotTable() {
    for (vc_quic_rx_slot_t& s : slots) s = vc_quic_rx_slot_t{-1, 0, {}, {}, nullptr, {}};
  }
};
SlotTable g_table;

uintptr_t timer_ident(vc_quic_rx_slot_t* s) { return reinterpret_cast<uintptr_t>(&s->timer); }

// Re-arms the slot's timer for the transport's next due time (at most a
// second away, so that deadlines without a timer of their own are checked).
void arm(vc_quic_rx_slot_t* s) {
  if (s->loop == nullptr || !s->in_use || s->driver.transport == nullptr) return;
  int ms = s->driver.next_timeout_ms(s->driver.transport);
  if (ms < 1 || ms > 1000) ms = ms == 0 ? 1 : 1000;
  vc_loop_add_timer(s->loop, timer_ident(s), ms, &s->timer);
}

// One drive of the transport; it may close itself (and leave the slot) inside.
void drive(vc_quic_rx_slot_t* s) {
  void* transport = s->driver.transport;
  if (!s->in_use || transport == nullptr) return;
  s->driver.poll(transport);
  if (s->in_use && s->driver.transport == transport) arm(s);
}

void on_timer(vc_io_watch_t* watch, int32_t, int32_t, int32_t) { drive(static_cast<vc_quic_rx_slot_t*>(watch->ctx)); }

// At the end of each pass: a transport whose flows left bytes unread in this
// pass (readers without a wake-up of their own, such as the local proxy) is
// driven again on the next pass instead of at its next timer.
void after_pass(void* loop) {
  vc_quic_rx_slot_t* own[VC_QUIC_RX_SLOTS];
  int count = 0;
  {
    std::lock_guard lock(g_table.mutex);
    for (auto& s : g_table.slots)
      if (s.in_use && s.loop == loop) own[count++] = &s;
  }
  for (int i = 0; i < count; ++i) {
    vc_quic_rx_slot_t* s = own[i];
    if (s->in_use && s->driver.transport != nullptr && s->driver.hurried(s->driver.transport)) arm(s);
  }
}
}  // namespace

extern "C" void vc_quic_rx_watch(vc_loop_t* loop, int32_t fd, vc_quic_rx_driver_t driver) {
  if (fd < 0 || loop == nullptr || driver.transport == nullptr || driver.poll == nullptr ||
      driver.next_timeout_ms == nullptr || driver.hurried == nullptr)
    return;
  int slot = -1;
  {
    std::lock_guard lock(g_table.mutex);
    for (int i = 0; i < VC_QUIC_RX_SLOTS; ++i) {
      if (g_table.slots[i].in_use && g_table.slots[i].fd == fd && g_table.slots[i].loop == loop) {
        slot = i;
        break;
      }
    }
    for (int i = 0; slot < 0 && i < VC_QUIC_RX_SLOTS; ++i) {
      if (!g_table.slots[i].in_use) slot = i;
    }
    if (slot >= 0) {
      g_table.slots[slot].fd = fd;
      g_table.slots[slot].in_use = 1;
      g_table.slots[slot].loop = loop;
    }
  }
  if (slot < 0) {
    vc_logf(3, "[QUICRX] no free reader slot for fd=%d", fd);
    return;
  }
  vc_quic_rx_slot_t& s = g_table.slots[slot];
  s.watch = vc_io_watch_t{&s, fd, {}, vc_quic_rx_ready};
  s.timer = vc_io_watch_t{&s, -1, {}, on_timer};
  s.driver = driver;
  vc_loop_watch_fd(loop, fd, VC_FILTER_READ, &s.watch);
  vc_loop_add_pass_hook(loop, after_pass, loop);
  arm(&s);
  vc_logf(2, "[QUICRX] watch fd=%d slot=%d (event-driven recv)", fd, slot);
}

extern "C" void vc_quic_rx_unwatch(int32_t fd) {
  // An open descriptor is in one slot at most; only its loop's thread
  // releases it.
  int slot = -1;
  {
    std::lock_guard lock(g_table.mutex);
    for (int i = 0; i < VC_QUIC_RX_SLOTS && slot < 0; ++i)
      if (g_table.slots[i].in_use && g_table.slots[i].fd == fd) slot = i;
  }
  if (slot < 0) return;
  vc_quic_rx_slot_t& s = g_table.slots[slot];
  vc_loop_unwatch_fd(s.loop, fd, VC_FILTER_READ);
  vc_loop_del_timer(s.loop, timer_ident(&s));
  s.driver = {};
  {
    std::lock_guard lock(g_table.mutex);
    s.loop = nullptr;
    s.fd = -1;
    s.in_use = 0;
  }
  vc_logf(2, "[QUICRX] unwatch fd=%d slot=%d", fd, slot);
}

extern "C" void vc_quic_rx_forget_loop(vc_loop_t* loop) {
  if (loop == nullptr) return;
  std::vector<int32_t> fds;
  {
    std::lock_guard lock(g_table.mutex);
    for (const vc_quic_rx_slot_t& s : g_table.slots)
      if (s.in_use && s.loop == loop) fds.push_back(s.fd);
  }
  for (int32_t fd : fds) vc_quic_rx_unwatch(fd);
}

extern "C" void vc_quic_rx_ready(vc_io_watch_t* watch, int32_t readable, int32_t, int32_t) {
  auto* s = static_cast<vc_quic_rx_slot_t*>(watch->ctx);
  if (s == nullptr || !readable) return;
  drive(s);
}
