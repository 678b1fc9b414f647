// Event-driven receive for QUIC sockets: up to 16 sockets register here and
// their readiness, and each connection's own timer, drive the QUIC transport
// without waiting for a flow tick.
#pragma once

#include <stdint.h>

#include "loop/loop.h"
#include "stream/stream.h"

extern "C" {

enum { VC_QUIC_RX_SLOTS = 16 };

typedef struct vc_quic_rx_slot {
  int32_t fd;
  int32_t in_use;
  vc_io_watch_t watch;
  vc_io_watch_t timer;  // the connection's next timer (retransmission, acknowledgement, pacing)
  vc_stream_t* transport;
} vc_quic_rx_slot_t;

void vc_quic_rx_watch(int32_t fd, vc_stream_t* transport);
void vc_quic_rx_unwatch(int32_t fd);
void vc_quic_rx_ready(vc_io_watch_t* watch, int32_t readable, int32_t writable, int32_t filter);
}
