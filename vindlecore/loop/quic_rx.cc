#include "loop/quic_rx.h"

#include "common/log.h"
#include "engine/engine_state.h"
#include "engine/pending_parts.h"

namespace {
vc_quic_rx_slot_t g_slots[VC_QUIC_RX_SLOTS] = {
    {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr},
    {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr},
    {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr},
    {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}, {-1, 0, {}, nullptr}};

vc_loop_t* current_loop() {
  vc_engine_t* e = vc::current_engine();
  return e != nullptr ? e->loop : nullptr;
}
}  // namespace

extern "C" void vc_quic_rx_watch(int32_t fd, vc_stream_t* transport) {
  vc_loop_t* loop = current_loop();
  if (fd < 0 || transport == nullptr || loop == nullptr) return;
  int slot = -1;
  for (int i = 0; i < VC_QUIC_RX_SLOTS; ++i) {
    if (g_slots[i].in_use && g_slots[i].fd == fd) {
      slot = i;
      break;
    }
  }
  for (int i = 0; slot < 0 && i < VC_QUIC_RX_SLOTS; ++i) {
    if (!g_slots[i].in_use) slot = i;
  }
  if (slot < 0) {
    vc_logf(3, "[QUICRX] no free reader slot for fd=%d", fd);
    return;
  }
  vc_quic_rx_slot_t& s = g_slots[slot];
  s.fd = fd;
  s.in_use = 1;
  s.watch = vc_io_watch_t{&s, fd, {}, vc_quic_rx_ready};
  s.transport = transport;
  vc_loop_watch_fd(loop, fd, VC_FILTER_READ, &s.watch);
  vc_logf(2, "[QUICRX] watch fd=%d slot=%d (event-driven recv)", fd, slot);
}

extern "C" void vc_quic_rx_unwatch(int32_t fd) {
  for (int i = 0; i < VC_QUIC_RX_SLOTS; ++i) {
    vc_quic_rx_slot_t& s = g_slots[i];
    if (!s.in_use || s.fd != fd) continue;
    vc_loop_unwatch_fd(current_loop(), fd, VC_FILTER_READ);
    s.transport = nullptr;
    s.fd = -1;
    s.in_use = 0;
    vc_logf(2, "[QUICRX] unwatch fd=%d slot=%d", fd, i);
    return;
  }
}

extern "C" void vc_quic_rx_ready(vc_io_watch_t* watch, int32_t readable, int32_t, int32_t) {
  auto* s = static_cast<vc_quic_rx_slot_t*>(watch->ctx);
  if (s == nullptr || !s->in_use || s->transport == nullptr || !readable) return;
  vc_quic_transport_poll(s->transport, 0);
  if (vc_quic_transport_handshake_step(s->transport) == 0) vc_flow_pump_down_polled();
}
