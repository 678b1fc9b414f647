// The copies of the stack in one process. lwIP keeps one set of interfaces,
// connections, pools and timers per copy of its code, so the engine links
// kStackCopies copies of it (each with its symbols renamed) and of the glue
// over it (tun/stack_glue.cc, built once per copy with VC_STACK_COPY set):
// the engines that serve the queues of one multi-queue TUN device each take
// a copy of their own and run it on their own loop.
//
// The entries of tun/stack.h are the copies' dispatch (tun/stack_dispatch.cc):
// vc_stack_new takes the first copy no engine holds; a call that names its
// stack goes to that stack's copy; a call on a connection or packet buffer
// goes to the copy the calling thread was bound to (vc_stack_bind_thread),
// the first copy when it was bound to none.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tun/stack.h"

// The glue's calls: (result, name, parameters, arguments).
#define VC_STACK_CALLS(X)                                                                                    \
  X(vc_stack_t*, vc_stack_new, (int mtu, int ipv6, void* accept_arg, int* refusal),                          \
    (mtu, ipv6, accept_arg, refusal))                                                                        \
  X(void, vc_stack_free, (vc_stack_t * stack), (stack))                                                      \
  X(int, vc_stack_input, (vc_stack_t * stack, const uint8_t* packet, size_t length), (stack, packet, length)) \
  X(vc_pbuf_t*, vc_stack_packet_alloc, (size_t capacity), (capacity))                                        \
  X(uint8_t*, vc_pbuf_bytes, (vc_pbuf_t * p), (p))                                                           \
  X(int, vc_stack_input_packet, (vc_stack_t * stack, vc_pbuf_t* p, size_t length), (stack, p, length))       \
  X(void, vc_stack_tcp_checksum_offload, (vc_stack_t * stack, int on), (stack, on))                          \
  X(void, vc_stack_check_timeouts, (vc_stack_t * stack), (stack))                                            \
  X(void, vc_tcp_conn_endpoints, (vc_tcp_conn_t * conn, vc_ip_endpoint_t* local, vc_ip_endpoint_t* remote),  \
    (conn, local, remote))                                                                                   \
  X(void, vc_tcp_conn_attach, (vc_tcp_conn_t * conn, void* flow), (conn, flow))                              \
  X(int, vc_tcp_conn_write, (vc_tcp_conn_t * conn, const uint8_t* bytes, size_t length), (conn, bytes, length)) \
  X(int, vc_tcp_conn_output, (vc_tcp_conn_t * conn), (conn))                                                 \
  X(size_t, vc_tcp_conn_sndbuf, (vc_tcp_conn_t * conn), (conn))                                              \
  X(int, vc_tcp_conn_send_half_free, (vc_tcp_conn_t * conn), (conn))                                         \
  X(void, vc_tcp_conn_recved, (vc_tcp_conn_t * conn, size_t length), (conn, length))                         \
  X(int, vc_tcp_conn_shutdown_rx, (vc_tcp_conn_t * conn), (conn))                                            \
  X(int, vc_tcp_conn_close, (vc_tcp_conn_t * conn), (conn))                                                  \
  X(void, vc_tcp_conn_abort, (vc_tcp_conn_t * conn), (conn))                                                 \
  X(size_t, vc_pbuf_length, (const vc_pbuf_t* p), (p))                                                       \
  X(size_t, vc_pbuf_copy, (const vc_pbuf_t* p, uint8_t* out, size_t capacity), (p, out, capacity))           \
  X(const uint8_t*, vc_pbuf_contiguous, (const vc_pbuf_t* p), (p))                                           \
  X(void, vc_pbuf_ref, (vc_pbuf_t * p), (p))                                                                 \
  X(void, vc_pbuf_free, (vc_pbuf_t * p), (p))

extern "C" {

// One copy's glue: its calls, in the order above.
typedef struct vc_stack_copy {
#define VC_STACK_MEMBER(result, name, params, args) result(*call_##name) params;
  VC_STACK_CALLS(VC_STACK_MEMBER)
#undef VC_STACK_MEMBER
} vc_stack_copy_t;

// The copies each glue build defines (vc_stack_copy_<n>).
extern const vc_stack_copy_t vc_stack_copy_0;
extern const vc_stack_copy_t vc_stack_copy_1;
extern const vc_stack_copy_t vc_stack_copy_2;
extern const vc_stack_copy_t vc_stack_copy_3;
extern const vc_stack_copy_t vc_stack_copy_4;
extern const vc_stack_copy_t vc_stack_copy_5;
extern const vc_stack_copy_t vc_stack_copy_6;
extern const vc_stack_copy_t vc_stack_copy_7;
}

namespace vc {
// As many as the engine host runs engines on the queues of one device
// (vindlecore/tun/CMakeLists.txt builds the copies).
constexpr int kStackCopies = 8;
}  // namespace vc

// What every copy's stack object begins with: the copy it belongs to.
struct vc_stack_head {
  const vc_stack_copy_t* copy;
};

// Inside a glue build: the namespace of its entries (glue_copy_<n>) and the
// name of its record (vc_stack_copy_<n>), so that the copies link side by
// side and the dispatch keeps the plain names.
#ifdef VC_STACK_COPY
#define VC_STACK_PASTE2(prefix, copy) prefix##copy
#define VC_STACK_PASTE(prefix, copy) VC_STACK_PASTE2(prefix, copy)
#define VC_STACK_NS VC_STACK_PASTE(glue_copy_, VC_STACK_COPY)
#define VC_STACK_RECORD VC_STACK_PASTE(vc_stack_copy_, VC_STACK_COPY)
#endif
