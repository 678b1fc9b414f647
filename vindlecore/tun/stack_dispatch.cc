// The entries of tun/stack.h over the copies of the stack (tun/stack_copies.h).
#include "tun/stack_copies.h"

#include <iterator>

namespace {

#ifdef VC_STACK_COPY_COUNT
static_assert(vc::kStackCopies == VC_STACK_COPY_COUNT, "the build makes as many copies as the dispatch names");
#endif
const vc_stack_copy_t* const kCopies[] = {&vc_stack_copy_0, &vc_stack_copy_1, &vc_stack_copy_2, &vc_stack_copy_3,
                                          &vc_stack_copy_4, &vc_stack_copy_5, &vc_stack_copy_6, &vc_stack_copy_7};
static_assert(std::size(kCopies) == vc::kStackCopies);

// The copy of the stack whose connections and buffers this thread handles
// (null: the first). A plain pointer: other thread-local objects may still
// free buffers while the thread ends.
thread_local const vc_stack_copy_t* t_copy = nullptr;

const vc_stack_copy_t& thread_copy() { return t_copy != nullptr ? *t_copy : vc_stack_copy_0; }

// The copy a stack object belongs to; the first for null (whose calls do
// nothing in any copy).
const vc_stack_copy_t& copy_of(const vc_stack_t* stack) {
  return stack != nullptr ? *reinterpret_cast<const vc_stack_head*>(stack)->copy : vc_stack_copy_0;
}

}  // namespace

extern "C" {

// The first copy that no live stack holds; the refusal of the last copy
// tried when none is free, or the first refusal for another reason.
vc_stack_t* vc_stack_new(int mtu, int ipv6, void* accept_arg, int* refusal) {
  int why = 0;
  for (const vc_stack_copy_t* copy : kCopies) {
    vc_stack_t* stack = copy->call_vc_stack_new(mtu, ipv6, accept_arg, &why);
    if (stack != nullptr || why != VC_STACK_REFUSED_LIVE) {
      if (refusal != nullptr) *refusal = why;
      return stack;
    }
  }
  if (refusal != nullptr) *refusal = why;
  return nullptr;
}

void vc_stack_bind_thread(const vc_stack_t* stack) { t_copy = stack != nullptr ? &copy_of(stack) : nullptr; }

int vc_stack_copy_index(const vc_stack_t* stack) {
  if (stack == nullptr) return -1;
  for (int i = 0; i < vc::kStackCopies; ++i)
    if (kCopies[i] == &copy_of(stack)) return i;
  return -1;
}

// Calls that name their stack go to its copy, the others to the thread's.
void vc_stack_free(vc_stack_t* stack) { copy_of(stack).call_vc_stack_free(stack); }
int vc_stack_input(vc_stack_t* stack, const uint8_t* packet, size_t length) {
  return copy_of(stack).call_vc_stack_input(stack, packet, length);
}
int vc_stack_input_packet(vc_stack_t* stack, vc_pbuf_t* p, size_t length) {
  return copy_of(stack).call_vc_stack_input_packet(stack, p, length);
}
void vc_stack_tcp_checksum_offload(vc_stack_t* stack, int on) {
  copy_of(stack).call_vc_stack_tcp_checksum_offload(stack, on);
}
void vc_stack_check_timeouts(vc_stack_t* stack) { copy_of(stack).call_vc_stack_check_timeouts(stack); }

#define VC_STACK_THREAD_CALL(result, name, params, args) \
  result name params { return thread_copy().call_##name args; }
VC_STACK_THREAD_CALL(vc_pbuf_t*, vc_stack_packet_alloc, (size_t capacity), (capacity))
VC_STACK_THREAD_CALL(uint8_t*, vc_pbuf_bytes, (vc_pbuf_t * p), (p))
VC_STACK_THREAD_CALL(void, vc_tcp_conn_endpoints,
                     (vc_tcp_conn_t * conn, vc_ip_endpoint_t* local, vc_ip_endpoint_t* remote), (conn, local, remote))
VC_STACK_THREAD_CALL(void, vc_tcp_conn_attach, (vc_tcp_conn_t * conn, void* flow), (conn, flow))
VC_STACK_THREAD_CALL(int, vc_tcp_conn_write, (vc_tcp_conn_t * conn, const uint8_t* bytes, size_t length),
                     (conn, bytes, length))
VC_STACK_THREAD_CALL(int, vc_tcp_conn_output, (vc_tcp_conn_t * conn), (conn))
VC_STACK_THREAD_CALL(size_t, vc_tcp_conn_sndbuf, (vc_tcp_conn_t * conn), (conn))
VC_STACK_THREAD_CALL(int, vc_tcp_conn_send_half_free, (vc_tcp_conn_t * conn), (conn))
VC_STACK_THREAD_CALL(void, vc_tcp_conn_recved, (vc_tcp_conn_t * conn, size_t length), (conn, length))
VC_STACK_THREAD_CALL(int, vc_tcp_conn_shutdown_rx, (vc_tcp_conn_t * conn), (conn))
VC_STACK_THREAD_CALL(int, vc_tcp_conn_close, (vc_tcp_conn_t * conn), (conn))
VC_STACK_THREAD_CALL(void, vc_tcp_conn_abort, (vc_tcp_conn_t * conn), (conn))
VC_STACK_THREAD_CALL(size_t, vc_pbuf_length, (const vc_pbuf_t* p), (p))
VC_STACK_THREAD_CALL(size_t, vc_pbuf_copy, (const vc_pbuf_t* p, uint8_t* out, size_t capacity), (p, out, capacity))
VC_STACK_THREAD_CALL(const uint8_t*, vc_pbuf_contiguous, (const vc_pbuf_t* p), (p))
VC_STACK_THREAD_CALL(void, vc_pbuf_ref, (vc_pbuf_t * p), (p))
VC_STACK_THREAD_CALL(void, vc_pbuf_free, (vc_pbuf_t * p), (p))
#undef VC_STACK_THREAD_CALL

}  // extern "C"
