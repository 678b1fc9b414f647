// The user-space TCP/IP stack as the rest of the engine sees it. Only
// tun/stack_glue.cc includes the stack's own headers; everything here uses
// opaque handles so that no other file mixes the stack's declarations with
// the engine's.
#pragma once

#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>

#include "common/text.h"

extern "C" {

// Result codes the stack understands (the stack's own numbers).
enum { VC_STACK_OK = 0, VC_STACK_ERR_MEM = -1, VC_STACK_ERR_VAL = -6, VC_STACK_ERR_ABRT = -13 };

typedef struct vc_stack vc_stack_t;        // one engine's glue to the stack: its interface, listener, UDP catch-all
typedef struct vc_tcp_conn vc_tcp_conn_t;  // one client TCP connection inside the stack
typedef struct vc_pbuf vc_pbuf_t;          // one received packet chain

typedef struct vc_ip_endpoint {
  int32_t family;  // 4 or 6
  uint8_t addr[16];
  uint16_t port;
} vc_ip_endpoint_t;

// Why vc_stack_new made no stack.
enum {
  VC_STACK_REFUSED_LIVE = 1,     // every copy of the stack has another engine's stack live
  VC_STACK_REFUSED_BINDING = 2,  // the object binding's stack owns the process (vindle_lwip_owner.h)
  VC_STACK_REFUSED_MEMORY = 3,
};

// Brings up one engine's stack: an interface of the MTU (IPv6 too when ipv6
// is non-zero), a listener that takes every TCP destination and hands its
// connections to vc_flow_accept with accept_arg, and a catch-all for UDP.
// The stack's code keeps one set of interfaces, connections and timers per
// copy of it (tun/stack_copies.h), so one stack is live at a time in each
// copy: the stack is made in the first free copy, null while every copy has
// one (or while the object binding owns the process), with *refusal (when
// given) set to the reason. The stack is used by one thread at a time.
vc_stack_t* vc_stack_new(int mtu, int ipv6, void* accept_arg, int* refusal);
// The thread's connection and packet-buffer calls (those below that name no
// stack) go to the copy `stack` was made in from here on; null: to the first
// copy, as on a thread never bound.
void vc_stack_bind_thread(const vc_stack_t* stack);
// The copy (0 to its count - 1) the stack was made in; -1 for null.
int vc_stack_copy_index(const vc_stack_t* stack);
// Aborts the connections still in the stack (whose callbacks must already be
// detached: no flow hears of it), takes the interface, listener and UDP
// catch-all out and lets the next stack be made. Null does nothing.
void vc_stack_free(vc_stack_t* stack);
// Feeds one IP packet (no frame prefix). Returns the stack's code; the
// packet is always consumed.
int vc_stack_input(vc_stack_t* stack, const uint8_t* packet, size_t length);
// Packet buffers the TUN reader fills in place (no copy on the way in): a
// buffer of capacity bytes (at most 65,535), its bytes, and its hand-over to
// the stack as a packet of length bytes, which consumes it whatever the code.
vc_pbuf_t* vc_stack_packet_alloc(size_t capacity);
uint8_t* vc_pbuf_bytes(vc_pbuf_t* p);
int vc_stack_input_packet(vc_stack_t* stack, vc_pbuf_t* p, size_t length);
// 1: TCP segments leave with their checksum field zero and the TUN layer has
// the device complete it; 0: the stack computes it (the default). Null does
// nothing.
void vc_stack_tcp_checksum_offload(vc_stack_t* stack, int on);
// Runs the stack's timers; null does nothing.
void vc_stack_check_timeouts(vc_stack_t* stack);

// Client connections.
void vc_tcp_conn_endpoints(vc_tcp_conn_t* conn, vc_ip_endpoint_t* local, vc_ip_endpoint_t* remote);
// Installs the flow callbacks with flow as their argument; null removes them.
void vc_tcp_conn_attach(vc_tcp_conn_t* conn, void* flow);
// Queues at most 65,535 bytes (copied); the stack's code.
int vc_tcp_conn_write(vc_tcp_conn_t* conn, const uint8_t* bytes, size_t length);
int vc_tcp_conn_output(vc_tcp_conn_t* conn);
// Free bytes of the connection's send buffer (may exceed what one write takes).
size_t vc_tcp_conn_sndbuf(vc_tcp_conn_t* conn);
// 1 once at least half of the send buffer and of its segment queue is free.
int vc_tcp_conn_send_half_free(vc_tcp_conn_t* conn);
void vc_tcp_conn_recved(vc_tcp_conn_t* conn, size_t length);
int vc_tcp_conn_shutdown_rx(vc_tcp_conn_t* conn);
int vc_tcp_conn_close(vc_tcp_conn_t* conn);
void vc_tcp_conn_abort(vc_tcp_conn_t* conn);

size_t vc_pbuf_length(const vc_pbuf_t* p);
size_t vc_pbuf_copy(const vc_pbuf_t* p, uint8_t* out, size_t capacity);
// The bytes of a packet chain that is one buffer, null when it is several.
const uint8_t* vc_pbuf_contiguous(const vc_pbuf_t* p);
void vc_pbuf_free(vc_pbuf_t* p);

// Implemented by the flow manager, called by the stack.
int vc_flow_accept(void* arg, vc_tcp_conn_t* conn, int err);
int vc_flow_on_recv(void* flow, vc_tcp_conn_t* conn, vc_pbuf_t* p, int err);
int vc_flow_on_sent(void* flow, vc_tcp_conn_t* conn, uint16_t length);
void vc_flow_on_error(void* flow, int err);

// One UDP datagram the tunnel client sent (implemented by the UDP layer).
typedef struct vc_udp_datagram {
  vc_ip_endpoint_t src;
  vc_ip_endpoint_t dst;
  const uint8_t* payload;
  size_t length;
} vc_udp_datagram_t;
// arg: the accept_arg the stack was made with.
void vc_udp_input(void* arg, const vc_udp_datagram_t* datagram);

// Frames out of the stack (implemented in tun_io.cc). arg: the accept_arg
// the stack was made with. owner: the stack buffer the bytes lie in, which
// the receiver may keep with vc_pbuf_ref until it has written them (the
// stack changes only headers in it); null when the bytes lie in a temporary
// buffer.
int vc_stack_emit(void* arg, const uint8_t* packet, size_t length, int version, vc_pbuf_t* owner);
void vc_pbuf_ref(vc_pbuf_t* p);
void vc_lwip_assert(const char* message, const char* file, int line);
}

namespace vc {
// The endpoint's address as text, without the port ("" when it does not fit).
inline void endpoint_address_text(const vc_ip_endpoint_t& e, char* out, size_t size) {
  ip_text(e.family == 4 ? 4 : 6, e.addr, out, size);
}
}  // namespace vc
