#include "loop/quic_rx.h"

#include <new>
#include <vector>

#include "common/log.h"

// One owner's slots; each slot in use is its loop's alone.
struct vc_quic_rx {
  vc_quic_rx_slot_t slots[VC_QUIC_RX_SLOTS];
  std::vector<vc_loop_t*> hooked;  // the loops whose passes end with after_pass for this reader
  vc_quic_rx() {
    for (vc_quic_rx_slot_t& s : slots) s = vc_quic_rx_slot_t{-1, 0, {}, {}, nullptr, {}};
  }
};

namespace {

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
void after_pass(void* reader) {
  for (vc_quic_rx_slot_t& s : static_cast<vc_quic_rx_t*>(reader)->slots)
    if (s.in_use && s.driver.transport != nullptr && s.driver.hurried(s.driver.transport)) arm(&s);
}
}  // namespace

extern "C" vc_quic_rx_t* vc_quic_rx_new(void) { return new (std::nothrow) vc_quic_rx; }

extern "C" void vc_quic_rx_free(vc_quic_rx_t* rx) {
  vc_quic_rx_forget_all(rx);
  delete rx;
}

extern "C" void vc_quic_rx_watch(vc_quic_rx_t* rx, vc_loop_t* loop, int32_t fd, vc_quic_rx_driver_t driver) {
  if (rx == nullptr || fd < 0 || loop == nullptr || driver.transport == nullptr || driver.poll == nullptr ||
      driver.next_timeout_ms == nullptr || driver.hurried == nullptr)
    return;
  int slot = -1;
  for (int i = 0; i < VC_QUIC_RX_SLOTS; ++i) {
    if (rx->slots[i].in_use && rx->slots[i].fd == fd && rx->slots[i].loop == loop) {
      slot = i;
      break;
    }
  }
  for (int i = 0; slot < 0 && i < VC_QUIC_RX_SLOTS; ++i) {
    if (!rx->slots[i].in_use) slot = i;
  }
  if (slot < 0) {
    vc_logf(3, "[QUICRX] no free reader slot for fd=%d", fd);
    return;
  }
  vc_quic_rx_slot_t& s = rx->slots[slot];
  s.fd = fd;
  s.in_use = 1;
  s.loop = loop;
  s.watch = vc_io_watch_t{&s, fd, {}, vc_quic_rx_ready};
  s.timer = vc_io_watch_t{&s, -1, {}, on_timer};
  s.driver = driver;
  vc_loop_watch_fd(loop, fd, VC_FILTER_READ, &s.watch);
  bool hooked = false;
  for (vc_loop_t* l : rx->hooked) hooked = hooked || l == loop;
  if (!hooked) {
    vc_loop_add_pass_hook(loop, after_pass, rx);
    rx->hooked.push_back(loop);
  }
  arm(&s);
  vc_logf(2, "[QUICRX] watch fd=%d slot=%d (event-driven recv)", fd, slot);
}

extern "C" void vc_quic_rx_unwatch(vc_quic_rx_t* rx, int32_t fd) {
  if (rx == nullptr) return;
  // An open descriptor is in one slot at most.
  int slot = -1;
  for (int i = 0; i < VC_QUIC_RX_SLOTS && slot < 0; ++i)
    if (rx->slots[i].in_use && rx->slots[i].fd == fd) slot = i;
  if (slot < 0) return;
  vc_quic_rx_slot_t& s = rx->slots[slot];
  vc_loop_unwatch_fd(s.loop, fd, VC_FILTER_READ);
  vc_loop_del_timer(s.loop, timer_ident(&s));
  s.driver = {};
  s.loop = nullptr;
  s.fd = -1;
  s.in_use = 0;
  vc_logf(2, "[QUICRX] unwatch fd=%d slot=%d", fd, slot);
}

extern "C" void vc_quic_rx_forget_all(vc_quic_rx_t* rx) {
  if (rx == nullptr) return;
  for (vc_quic_rx_slot_t& s : rx->slots)
    if (s.in_use) vc_quic_rx_unwatch(rx, s.fd);
  for (vc_loop_t* l : rx->hooked) vc_loop_remove_pass_hook(l, after_pass, rx);
  rx->hooked.clear();
}

extern "C" void vc_quic_rx_ready(vc_io_watch_t* watch, int32_t readable, int32_t, int32_t) {
  auto* s = static_cast<vc_quic_rx_slot_t*>(watch->ctx);
  if (s == nullptr || !readable) return;
  drive(s);
}
