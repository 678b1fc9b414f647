// Event-driven receive for QUIC sockets: up to 16 sockets register with a
// reader (each engine owns one for its loop) and their readiness, and each
// connection's own timer, drive the QUIC transport without waiting for a
// flow tick. The reader knows the transport only through the driver its
// owner registers with the socket.
#pragma once

#include <stdint.h>

#include "loop/loop.h"

extern "C" {

enum { VC_QUIC_RX_SLOTS = 16 };

// What the reader calls on the transport of one socket (all on the loop
// thread; `poll` may close the transport, which then unwatches its socket).
typedef struct vc_quic_rx_driver {
  void* transport;
  void (*poll)(void* transport);               // take what the socket holds, run due timers
  int32_t (*next_timeout_ms)(void* transport);  // the transport's next due time
  int32_t (*hurried)(void* transport);          // bytes left unread this pass: drive again on the next
} vc_quic_rx_driver_t;

typedef struct vc_quic_rx_slot {
  int32_t fd;
  int32_t in_use;
  vc_io_watch_t watch;
  vc_io_watch_t timer;  // the connection's next timer (retransmission, acknowledgement, pacing)
  vc_loop_t* loop;
  vc_quic_rx_driver_t driver;
} vc_quic_rx_slot_t;

typedef struct vc_quic_rx vc_quic_rx_t;

// A reader with no socket; null without memory. Its sockets are watched,
// driven and released on their loop's thread.
vc_quic_rx_t* vc_quic_rx_new(void);
// Forgets what is still watched, then frees the reader (null: nothing).
void vc_quic_rx_free(vc_quic_rx_t* rx);
// Null readers and loops watch nothing.
void vc_quic_rx_watch(vc_quic_rx_t* rx, vc_loop_t* loop, int32_t fd, vc_quic_rx_driver_t driver);
void vc_quic_rx_unwatch(vc_quic_rx_t* rx, int32_t fd);
// Forgets every socket the reader watches; its owner calls this before the
// loop goes, so that a transport closed later leaves no registration on it.
void vc_quic_rx_forget_all(vc_quic_rx_t* rx);
void vc_quic_rx_ready(vc_io_watch_t* watch, int32_t readable, int32_t writable, int32_t filter);
}
