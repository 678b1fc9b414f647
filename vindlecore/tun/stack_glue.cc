// The one file that talks to lwIP. The stack is used by a single owner, the
// engine's loop thread: lwip_init once, no tcpip thread, no netconn or socket
// API, timers run from the loop on every pass.
//
// What the engine adds to lwIP (the interface, the listener, the UDP
// catch-all and their settings) is one vc_stack object the engine owns;
// lwIP hands it back through the interface's state and the callbacks'
// argument. lwIP itself keeps one set of connections, interfaces and timers
// per copy of the library, so one such object is live at a time in each
// copy: this file is built once per copy (tun/stack_copies.h), its entries in
// the copy's namespace and listed in the copy's record.
//
// The stack is built from the distribution's source package with the
// engine's lwipopts.h (lwip-binding/include) but its code is unchanged, so
// accepting every destination is done on the input path instead of inside
// the stack: right before IP input
// the interface's own address is set to the packet's destination, and for a
// SYN the single listener's port is set to the destination port. UDP goes to
// a raw PCB that takes every datagram. (vindle_packet_dest.h reads the
// packet's destination, shared with the object binding's stack.)
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/ip4.h"
#include "lwip/ip6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/raw.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "tun/stack.h"
#include "tun/stack_copies.h"
#include "vindle_lwip_owner.h"
#include "vindle_packet_dest.h"

static_assert(int{VC_STACK_OK} == int{ERR_OK} && int{VC_STACK_ERR_MEM} == int{ERR_MEM} &&
              int{VC_STACK_ERR_VAL} == int{ERR_VAL} && int{VC_STACK_ERR_ABRT} == int{ERR_ABRT});

struct vc_stack {
  vc_stack_head head{};
  struct netif netif;
  int mtu = 1500;
  bool ipv6 = false;
  struct tcp_pcb_listen* listener = nullptr;
  struct raw_pcb* udp_catch = nullptr;
  // Handed back with every connection, datagram and packet out (the engine).
  void* accept_arg = nullptr;
};

namespace VC_STACK_NS {

namespace {

// The stack object this process's copy of lwIP serves, null when none is
// live: lwIP cannot keep two apart, so a second is refused while it is set.
std::atomic<vc_stack_t*> live_stack{nullptr};

tcp_pcb* pcb_of(vc_tcp_conn_t* c) { return reinterpret_cast<tcp_pcb*>(c); }
vc_tcp_conn_t* conn_of(tcp_pcb* p) { return reinterpret_cast<vc_tcp_conn_t*>(p); }
pbuf* pbuf_of(vc_pbuf_t* p) { return reinterpret_cast<pbuf*>(p); }
const pbuf* pbuf_of(const vc_pbuf_t* p) { return reinterpret_cast<const pbuf*>(p); }

// Outgoing packets: one contiguous buffer when the chain is a single pbuf,
// else a copy into a buffer large enough for any IP packet.
err_t emit(const struct netif* n, pbuf* p, int version) {
  if (p == nullptr || p->tot_len == 0) return ERR_OK;
  void* arg = static_cast<const vc_stack_t*>(n->state)->accept_arg;
  if (p->next == nullptr) {
    vc_stack_emit(arg, static_cast<const uint8_t*>(p->payload), p->len, version, reinterpret_cast<vc_pbuf_t*>(p));
    return ERR_OK;
  }
  static thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[65535]);
  u16_t n_copied = pbuf_copy_partial(p, buffer.get(), p->tot_len, 0);
  vc_stack_emit(arg, buffer.get(), n_copied, version, nullptr);
  return ERR_OK;
}

err_t output4(struct netif* n, struct pbuf* p, const ip4_addr_t*) { return emit(n, p, 4); }
err_t output6(struct netif* n, struct pbuf* p, const ip6_addr_t*) { return emit(n, p, 6); }

err_t netif_setup(struct netif* n) {
  const auto* stack = static_cast<const vc_stack_t*>(n->state);
  n->name[0] = 'v';
  n->name[1] = 'c';
  n->output = output4;
  n->output_ip6 = output6;
  n->mtu = static_cast<u16_t>(stack->mtu > 0 && stack->mtu <= 65535 ? stack->mtu : 1500);
  n->flags = NETIF_FLAG_UP | NETIF_FLAG_LINK_UP;
  return ERR_OK;
}

err_t on_accept(void* arg, struct tcp_pcb* pcb, err_t err) { return vc_flow_accept(arg, conn_of(pcb), err); }
err_t on_recv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
  return static_cast<err_t>(vc_flow_on_recv(arg, conn_of(pcb), reinterpret_cast<vc_pbuf_t*>(p), err));
}
err_t on_sent(void* arg, struct tcp_pcb* pcb, u16_t len) { return vc_flow_on_sent(arg, conn_of(pcb), len); }
void on_err(void* arg, err_t err) { vc_flow_on_error(arg, err); }

void fill_endpoint(const ip_addr_t& a, u16_t port, vc_ip_endpoint_t& out) {
  memset(&out, 0, sizeof out);
  out.port = port;
  if (IP_IS_V6_VAL(a)) {  // a reference: never null
    out.family = 6;
    memcpy(out.addr, ip_2_ip6(&a)->addr, 16);
  } else {
    out.family = 4;
    memcpy(out.addr, &ip_2_ip4(&a)->addr, 4);
  }
}

// Every UDP datagram: parsed here from the (reassembled) IP packet and handed
// on whole; the stack never sees it again.
u8_t on_udp(void* arg, struct raw_pcb*, struct pbuf* p, const ip_addr_t*) {
  static thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[65535]);
  uint8_t* b = buffer.get();
  u16_t n = pbuf_copy_partial(p, b, p->tot_len, 0);
  pbuf_free(p);
  if (n < 1) return 1;
  vc_udp_datagram_t d{};
  size_t hl = 0;
  if ((b[0] >> 4) == 4) {
    if (n < 20) return 1;
    hl = static_cast<size_t>(b[0] & 0x0f) * 4;
    d.src.family = d.dst.family = 4;
    memcpy(d.src.addr, b + 12, 4);
    memcpy(d.dst.addr, b + 16, 4);
  } else {
    if (n < 40 || b[6] != IP_PROTO_UDP) return 1;
    hl = 40;
    d.src.family = d.dst.family = 6;
    memcpy(d.src.addr, b + 8, 16);
    memcpy(d.dst.addr, b + 24, 16);
  }
  if (hl < 20 || n < hl + 8) return 1;
  const uint8_t* u = b + hl;
  size_t ulen = (static_cast<size_t>(u[4]) << 8) | u[5];
  if (ulen < 8 || hl + ulen > n) return 1;
  d.src.port = static_cast<uint16_t>((u[0] << 8) | u[1]);
  d.dst.port = static_cast<uint16_t>((u[2] << 8) | u[3]);
  d.payload = u + 8;
  d.length = ulen - 8;
  vc_udp_input(static_cast<vc_stack_t*>(arg)->accept_arg, &d);
  return 1;
}

}  // namespace

namespace {

// Detaches and aborts every connection left in one of lwIP's lists.
void abort_all(tcp_pcb* const& list) {
  for (tcp_pcb* p = list; p != nullptr; p = list) {
    tcp_arg(p, nullptr);
    tcp_recv(p, nullptr);
    tcp_sent(p, nullptr);
    tcp_err(p, nullptr);
    tcp_abort(p);
    if (list == p) break;  // not taken off the list: leave the rest to lwIP's timers
  }
}

}  // namespace

vc_stack_t* vc_stack_new(int mtu, int ipv6, void* accept_arg, int* refusal) {
  int why_not = 0;
  int& why = refusal != nullptr ? *refusal : why_not;
  why = 0;
  std::unique_ptr<vc_stack_t> stack(new (std::nothrow) vc_stack_t());
  if (stack == nullptr) {
    why = VC_STACK_REFUSED_MEMORY;
    return nullptr;
  }
  vc_stack_t* none = nullptr;
  if (!live_stack.compare_exchange_strong(none, stack.get())) {
    why = VC_STACK_REFUSED_LIVE;
    return nullptr;
  }
  // The object binding's stack took this process first.
  if (!vindle_lwip_claim_owner(VINDLE_LWIP_OWNER_ENGINE)) {
    live_stack.store(nullptr);
    why = VC_STACK_REFUSED_BINDING;
    return nullptr;
  }
  // lwIP's pools and timers, once per process; later stacks find them ready.
  static std::once_flag lwip_ready;
  std::call_once(lwip_ready, [] { lwip_init(); });
  vc_stack_t* s = stack.release();
  s->head.copy = &VC_STACK_RECORD;
  s->mtu = mtu;
  s->ipv6 = ipv6 != 0;
  s->accept_arg = accept_arg;
  ip4_addr_t addr, mask, gw;
  IP4_ADDR(&addr, 198, 18, 0, 2);
  IP4_ADDR(&mask, 255, 254, 0, 0);
  IP4_ADDR(&gw, 198, 18, 0, 2);
  netif_add(&s->netif, &addr, &mask, &gw, s, netif_setup, ip_input);
  netif_set_default(&s->netif);
  netif_set_up(&s->netif);
  netif_set_link_up(&s->netif);
#if LWIP_IPV6_SEND_ROUTER_SOLICIT
  s->netif.rs_count = 0;
#endif
  if (s->ipv6) {
    ip6_addr_t a6;
    ip6addr_aton("fd12:3456:789a::2", &a6);
    s8_t index = 0;
    netif_add_ip6_address(&s->netif, &a6, &index);
    netif_ip6_addr_set_state(&s->netif, index, IP6_ADDR_VALID);
  }
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (pcb != nullptr) {
    tcp_bind(pcb, IP_ANY_TYPE, 0);
    tcp_pcb* listener = tcp_listen_with_backlog(pcb, 255);
    if (listener != nullptr) {
      tcp_arg(listener, accept_arg);
      tcp_accept(listener, on_accept);
      s->listener = reinterpret_cast<tcp_pcb_listen*>(listener);
    }
  }
  s->udp_catch = raw_new_ip_type(IPADDR_TYPE_ANY, IP_PROTO_UDP);
  if (s->udp_catch != nullptr) {
    raw_bind(s->udp_catch, IP_ANY_TYPE);
    raw_recv(s->udp_catch, on_udp, s);
  }
  return s;
}

void vc_stack_free(vc_stack_t* s) {
  if (s == nullptr) return;
  abort_all(tcp_active_pcbs);
  abort_all(tcp_tw_pcbs);
  if (s->listener != nullptr) {
    tcp_pcb* listener = reinterpret_cast<tcp_pcb*>(s->listener);
    tcp_arg(listener, nullptr);
    tcp_accept(listener, nullptr);
    if (tcp_close(listener) != ERR_OK) tcp_abort(listener);
  }
  if (s->udp_catch != nullptr) raw_remove(s->udp_catch);
  netif_remove(&s->netif);
  live_stack.store(nullptr);
  delete s;
}

void vc_stack_tcp_checksum_offload(vc_stack_t* s, int on) {
  if (s == nullptr) return;
  NETIF_SET_CHECKSUM_CTRL(&s->netif, on ? NETIF_CHECKSUM_ENABLE_ALL & ~NETIF_CHECKSUM_GEN_TCP : NETIF_CHECKSUM_ENABLE_ALL);
}

void vc_stack_check_timeouts(vc_stack_t* s) {
  if (s != nullptr) sys_check_timeouts();
}

namespace {

// Every destination is accepted: right before IP input the interface's own
// address becomes the packet's destination, and for a SYN the listener's port
// becomes the destination port.
err_t input(vc_stack_t& s, pbuf* p) {
  const uint8_t* packet = static_cast<const uint8_t*>(p->payload);
  vindle_packet_dest_t dest;
  vindle_packet_dest(packet, p->len, &dest);
  bool opens = dest.protocol == IP_PROTO_TCP && dest.syn && s.listener != nullptr;
  if (dest.version == 4) {
    memcpy(&ip_2_ip4(&s.netif.ip_addr)->addr, dest.address, 4);
    if (opens) s.listener->local_port = dest.port;
    return ip4_input(p, &s.netif);
  }
  if (dest.version == 6) {
    if (!s.ipv6) return ERR_VAL;
    ip6_addr_t* a = ip_2_ip6(&s.netif.ip6_addr[0]);
    memcpy(a->addr, dest.address, 16);
    ip6_addr_clear_zone(a);
    s.netif.ip6_addr_state[0] = IP6_ADDR_PREFERRED;
    if (opens) s.listener->local_port = dest.port;
    return ip6_input(p, &s.netif);
  }
  return ERR_VAL;
}

}  // namespace

int vc_stack_input(vc_stack_t* s, const uint8_t* packet, size_t length) {
  if (s == nullptr || length == 0 || length > 65535) return ERR_VAL;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(length), PBUF_RAM);
  if (p == nullptr) return ERR_MEM;
  memcpy(p->payload, packet, length);
  err_t rc = input(*s, p);
  if (rc != ERR_OK) pbuf_free(p);
  return rc;
}

vc_pbuf_t* vc_stack_packet_alloc(size_t capacity) {
  if (capacity == 0 || capacity > 65535) return nullptr;
  return reinterpret_cast<vc_pbuf_t*>(pbuf_alloc(PBUF_RAW, static_cast<u16_t>(capacity), PBUF_RAM));
}

uint8_t* vc_pbuf_bytes(vc_pbuf_t* p) { return static_cast<uint8_t*>(pbuf_of(p)->payload); }

int vc_stack_input_packet(vc_stack_t* s, vc_pbuf_t* packet, size_t length) {
  pbuf* p = pbuf_of(packet);
  if (p == nullptr) return ERR_VAL;
  if (s == nullptr || length == 0 || length > p->tot_len) {
    pbuf_free(p);
    return ERR_VAL;
  }
  pbuf_realloc(p, static_cast<u16_t>(length));
  err_t rc = input(*s, p);
  if (rc != ERR_OK) pbuf_free(p);
  return rc;
}


void vc_tcp_conn_endpoints(vc_tcp_conn_t* conn, vc_ip_endpoint_t* local, vc_ip_endpoint_t* remote) {
  tcp_pcb* p = pcb_of(conn);
  if (local != nullptr) fill_endpoint(p->local_ip, p->local_port, *local);
  if (remote != nullptr) fill_endpoint(p->remote_ip, p->remote_port, *remote);
}

void vc_tcp_conn_attach(vc_tcp_conn_t* conn, void* flow) {
  tcp_pcb* p = pcb_of(conn);
  tcp_arg(p, flow);
  tcp_recv(p, flow != nullptr ? on_recv : nullptr);
  tcp_sent(p, flow != nullptr ? on_sent : nullptr);
  tcp_err(p, flow != nullptr ? on_err : nullptr);
}

int vc_tcp_conn_write(vc_tcp_conn_t* conn, const uint8_t* bytes, size_t length) {
  if (length > 0xFFFF) return ERR_VAL;
  return tcp_write(pcb_of(conn), bytes, static_cast<u16_t>(length), TCP_WRITE_FLAG_COPY);
}
int vc_tcp_conn_output(vc_tcp_conn_t* conn) { return tcp_output(pcb_of(conn)); }
// The whole free send buffer: with window scaling tcp_sndbuf() would cap it
// at 64 KiB, which says nothing about how full a 4 MiB buffer is.
size_t vc_tcp_conn_sndbuf(vc_tcp_conn_t* conn) { return pcb_of(conn)->snd_buf; }
int vc_tcp_conn_send_half_free(vc_tcp_conn_t* conn) {
  const tcp_pcb* p = pcb_of(conn);
  return p->snd_buf >= TCP_SND_BUF / 2 && p->snd_queuelen <= TCP_SND_QUEUELEN / 2;
}
void vc_tcp_conn_recved(vc_tcp_conn_t* conn, size_t length) {
  while (length > 0) {
    u16_t n = static_cast<u16_t>(length > 0xFFFF ? 0xFFFF : length);
    tcp_recved(pcb_of(conn), n);
    length -= n;
  }
}
int vc_tcp_conn_shutdown_rx(vc_tcp_conn_t* conn) { return tcp_shutdown(pcb_of(conn), 1, 0); }
int vc_tcp_conn_close(vc_tcp_conn_t* conn) {
  err_t rc = tcp_close(pcb_of(conn));
  if (rc != ERR_OK) tcp_abort(pcb_of(conn));
  return rc;
}
void vc_tcp_conn_abort(vc_tcp_conn_t* conn) { tcp_abort(pcb_of(conn)); }

size_t vc_pbuf_length(const vc_pbuf_t* p) { return p != nullptr ? pbuf_of(p)->tot_len : 0; }
size_t vc_pbuf_copy(const vc_pbuf_t* p, uint8_t* out, size_t capacity) {
  if (p == nullptr) return 0;
  size_t n = pbuf_of(p)->tot_len;
  if (n > capacity) n = capacity;
  return pbuf_copy_partial(pbuf_of(p), out, static_cast<u16_t>(n), 0);
}
const uint8_t* vc_pbuf_contiguous(const vc_pbuf_t* p) {
  const pbuf* q = pbuf_of(p);
  return q != nullptr && q->next == nullptr && q->len == q->tot_len ? static_cast<const uint8_t*>(q->payload) : nullptr;
}
void vc_pbuf_ref(vc_pbuf_t* p) {
  if (p != nullptr) pbuf_ref(pbuf_of(p));
}
void vc_pbuf_free(vc_pbuf_t* p) {
  if (p != nullptr) pbuf_free(pbuf_of(p));
}

}  // namespace VC_STACK_NS

extern "C" const vc_stack_copy_t VC_STACK_RECORD = {
#define VC_STACK_ENTRY(result, name, params, args) &VC_STACK_NS::name,
    VC_STACK_CALLS(VC_STACK_ENTRY)
#undef VC_STACK_ENTRY
};
