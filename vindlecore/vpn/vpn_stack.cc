// The one file that talks to the VPN outbounds' lwIP instance. Every lwIP
// name here is the private copy's (the build force-includes the renaming
// header), so nothing below touches the tunnel's stack.
#include "vpn/vpn_stack.h"

#include <string.h>

#include <deque>
#include <memory>
#include <mutex>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/ip4.h"
#include "lwip/ip6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"

// The engine's log sink (its header's sys_now declaration differs from lwIP's).
extern "C" void vc_logf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifndef VINDLE_VPN_LWIPOPTS_H
#error "vpn_stack.cc must be built against the VPN lwIP instance"
#endif

namespace vc::vpn {

struct StackNetif {
  struct netif netif {};
  PacketOutput output = nullptr;
  void* ctx = nullptr;
  uint16_t mtu = 1420;
};

struct StackTcp {
  tcp_pcb* pcb = nullptr;
  std::deque<pbuf*> received;
  size_t offset = 0;  // into received.front()
  bool peer_closed = false;
  uint16_t mss_limit = 0;
  TcpEvents events;
  void* ctx = nullptr;
};

struct StackUdp {
  udp_pcb* pcb = nullptr;
  StackNetif* netif = nullptr;
  UdpReceive receive = nullptr;
  void* ctx = nullptr;
};

namespace {

// The instance's turn; lwIP is brought up once, by the first turn taken.
class Turn {
 public:
  void take() {
    mutex_.lock();
    if (!initialised_) {
      lwip_init();
      initialised_ = true;
    }
  }
  void give() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
  bool initialised_ = false;  // under mutex_
};

Turn& turn() {
  // Reachable for the life of the process, as the instance is.
  static Turn* t = new Turn();
  return *t;
}

err_t emit(struct netif* n, pbuf* p) {
  auto* sn = static_cast<StackNetif*>(n->state);
  if (sn == nullptr || sn->output == nullptr) return ERR_IF;
  if (p == nullptr || p->tot_len == 0) return ERR_OK;
  if (p->next == nullptr) {
    sn->output(sn->ctx, static_cast<const uint8_t*>(p->payload), p->len);
    return ERR_OK;
  }
  uint8_t buffer[2048];
  if (p->tot_len > sizeof buffer) return ERR_OK;  // larger than any tunnel MTU
  u16_t n_copied = pbuf_copy_partial(p, buffer, p->tot_len, 0);
  sn->output(sn->ctx, buffer, n_copied);
  return ERR_OK;
}

err_t output4(struct netif* n, pbuf* p, const ip4_addr_t*) { return emit(n, p); }
err_t output6(struct netif* n, pbuf* p, const ip6_addr_t*) { return emit(n, p); }

err_t netif_setup(struct netif* n) {
  n->name[0] = 'w';
  n->name[1] = 'g';
  n->output = output4;
  n->output_ip6 = output6;
  n->mtu = static_cast<StackNetif*>(n->state)->mtu;
  n->flags = NETIF_FLAG_UP | NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP;
  return ERR_OK;
}

void set_addr(ip_addr_t* a, const uint8_t* bytes, bool v6) {
  memset(a, 0, sizeof *a);
  if (v6) {
    memcpy(ip_2_ip6(a)->addr, bytes, 16);
    IP_SET_TYPE_VAL(*a, IPADDR_TYPE_V6);
  } else {
    memcpy(&ip_2_ip4(a)->addr, bytes, 4);
    IP_SET_TYPE_VAL(*a, IPADDR_TYPE_V4);
  }
}

void detach(tcp_pcb* pcb) {
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
}

err_t on_recv(void* arg, tcp_pcb*, pbuf* p, err_t err) {
  auto* t = static_cast<StackTcp*>(arg);
  if (t == nullptr || err != ERR_OK) {
    if (p != nullptr) pbuf_free(p);
    return ERR_OK;
  }
  if (p == nullptr) t->peer_closed = true;
  else t->received.push_back(p);
  if (t->events.on_readable != nullptr) t->events.on_readable(t->ctx);
  return ERR_OK;
}

err_t on_sent(void* arg, tcp_pcb*, u16_t) {
  auto* t = static_cast<StackTcp*>(arg);
  if (t != nullptr && t->events.on_writable != nullptr) t->events.on_writable(t->ctx);
  return ERR_OK;
}

void on_err(void* arg, err_t) {
  auto* t = static_cast<StackTcp*>(arg);
  if (t == nullptr) return;
  t->pcb = nullptr;  // already freed by the stack
  if (t->events.on_error != nullptr) t->events.on_error(t->ctx);
}

err_t on_connected(void* arg, tcp_pcb* pcb, err_t err) {
  auto* t = static_cast<StackTcp*>(arg);
  if (t == nullptr) return ERR_ABRT;
  if (err != ERR_OK) return ERR_OK;
  if (t->mss_limit != 0 && pcb->mss > t->mss_limit) pcb->mss = t->mss_limit;
  // Start fast: ten segments, as a modern kernel would.
  pcb->ssthresh = 64240;
  pcb->cwnd = static_cast<tcpwnd_size_t>(pcb->mss * 10 < 64240 ? pcb->mss * 10 : 64240);
  tcp_nagle_disable(pcb);
  if (t->events.on_connected != nullptr) t->events.on_connected(t->ctx);
  return ERR_OK;
}

void udp_on_recv(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* addr, u16_t port) {
  auto* u = static_cast<StackUdp*>(arg);
  if (p == nullptr) return;
  if (u != nullptr && u->receive != nullptr && addr != nullptr && IP_IS_V4(addr)) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p->payload);
    std::unique_ptr<uint8_t[]> copy;
    if (p->next != nullptr) {  // a reassembled datagram
      copy = std::make_unique<uint8_t[]>(p->tot_len);
      pbuf_copy_partial(p, copy.get(), p->tot_len, 0);
      bytes = copy.get();
    }
    u->receive(u->ctx, reinterpret_cast<const uint8_t*>(&ip_2_ip4(addr)->addr), port, bytes, p->tot_len);
  }
  pbuf_free(p);
}

}  // namespace

StackTurn::StackTurn() { turn().take(); }
StackTurn::~StackTurn() { turn().give(); }

StackNetif* iface_add(const NetifConfig& config, PacketOutput output, void* ctx) {
  StackTurn held;
  auto sn = std::make_unique<StackNetif>();
  sn->output = output;
  sn->ctx = ctx;
  ip4_addr_t addr, mask, gw;
  addr.addr = config.ipv4;
  mask.addr = config.netmask;
  gw.addr = config.ipv4;
  sn->mtu = config.mtu != 0 ? config.mtu : 1420;
  if (netif_add(&sn->netif, &addr, &mask, &gw, sn.get(), netif_setup, ip_input) == nullptr) return nullptr;
  netif_set_link_up(&sn->netif);
  netif_set_up(&sn->netif);
  if (config.has_ipv6) {
    ip6_addr_t a6;
    memcpy(a6.addr, config.ipv6, 16);
    ip6_addr_clear_zone(&a6);
    s8_t index = -1;
    if (netif_add_ip6_address(&sn->netif, &a6, &index) == ERR_OK && index >= 0) {
      netif_ip6_addr_set_state(&sn->netif, index, IP6_ADDR_PREFERRED);
    } else {
      vc_logf(3, "[WG-NS] warning: failed to add inner IPv6 address");
    }
  }
  return sn.release();
}

void iface_remove(StackNetif* netif) {
  if (netif == nullptr) return;
  netif->output = nullptr;
  // Forget the addresses quietly first: removing an interface otherwise
  // aborts every PCB of the instance with the same local address, and
  // another device may carry the same client address.
  ip_addr_set_zero_ip4(&netif->netif.ip_addr);
  for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; ++i) netif->netif.ip6_addr_state[i] = IP6_ADDR_INVALID;
  netif_remove(&netif->netif);
  delete netif;
}

bool iface_input(StackNetif* netif, const uint8_t* packet, size_t length) {
  if (netif == nullptr || length == 0 || length > 65535) return false;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(length), PBUF_RAM);
  if (p == nullptr) return false;
  pbuf_take(p, packet, static_cast<u16_t>(length));
  if (netif->netif.input(p, &netif->netif) != ERR_OK) {
    pbuf_free(p);
    return false;
  }
  return true;
}

void run_timeouts() {
  StackTurn held;
  sys_check_timeouts();
}

StackTcp* conn_open(StackNetif* netif, const uint8_t* addr, bool ipv6, uint16_t port, uint16_t mss_limit,
                   const TcpEvents& events, void* ctx) {
  if (netif == nullptr) return nullptr;
  tcp_pcb* pcb = tcp_new_ip_type(ipv6 ? IPADDR_TYPE_V6 : IPADDR_TYPE_V4);
  if (pcb == nullptr) {
    vc_logf(4, "[WG-NS] tcp_new_ip_type(%s) failed (pcb pool exhausted?)", ipv6 ? "v6" : "v4");
    return nullptr;
  }
  auto t = std::make_unique<StackTcp>();
  t->pcb = pcb;
  t->events = events;
  t->ctx = ctx;
  t->mss_limit = mss_limit;
  tcp_arg(pcb, t.get());
  tcp_recv(pcb, on_recv);
  tcp_sent(pcb, on_sent);
  tcp_err(pcb, on_err);
  tcp_nagle_disable(pcb);
  if (!ipv6) {
    ip_addr_t local;
    ip_addr_copy_from_ip4(local, *netif_ip4_addr(&netif->netif));
    tcp_bind(pcb, &local, 0);
  }
  tcp_bind_netif(pcb, &netif->netif);
  if (mss_limit != 0 && pcb->mss > mss_limit) pcb->mss = mss_limit;
  ip_addr_t remote;
  set_addr(&remote, addr, ipv6);
  if (tcp_connect(pcb, &remote, port, on_connected) != ERR_OK) {
    vc_logf(4, "[WG-NS] tcp_connect failed");
    detach(pcb);
    tcp_abort(pcb);
    return nullptr;
  }
  return t.release();
}

size_t conn_read(StackTcp* t, uint8_t* buffer, size_t capacity) {
  size_t total = 0;
  while (total < capacity && !t->received.empty()) {
    pbuf* p = t->received.front();
    size_t left = p->tot_len - t->offset;
    size_t n = capacity - total < left ? capacity - total : left;
    pbuf_copy_partial(p, buffer + total, static_cast<u16_t>(n), static_cast<u16_t>(t->offset));
    total += n;
    t->offset += n;
    if (t->offset == p->tot_len) {
      pbuf_free(p);
      t->received.pop_front();
      t->offset = 0;
    }
  }
  if (t->pcb != nullptr) {
    for (size_t left = total; left > 0;) {
      u16_t step = static_cast<u16_t>(left > 0xffff ? 0xffff : left);
      tcp_recved(t->pcb, step);
      left -= step;
    }
  }
  return total;
}

bool conn_has_data(const StackTcp* t) { return !t->received.empty(); }

bool conn_peer_closed(const StackTcp* t) { return t->peer_closed; }

ssize_t conn_write(StackTcp* t, const uint8_t* bytes, size_t length) {
  if (t->pcb == nullptr) return -1;
  size_t room = tcp_sndbuf(t->pcb);
  size_t n = length < room ? length : room;
  if (n > 0xffff) n = 0xffff;
  if (n == 0) return 0;
  err_t e = tcp_write(t->pcb, bytes, static_cast<u16_t>(n), TCP_WRITE_FLAG_COPY);
  if (e == ERR_MEM) return 0;
  if (e != ERR_OK) return -1;
  tcp_output(t->pcb);
  return static_cast<ssize_t>(n);
}

void conn_shutdown_write(StackTcp* t) {
  if (t->pcb != nullptr) tcp_shutdown(t->pcb, 0, 1);
}

void conn_close(StackTcp* t) {
  if (t == nullptr) return;
  if (t->pcb != nullptr) {
    detach(t->pcb);
    if (tcp_close(t->pcb) != ERR_OK) tcp_abort(t->pcb);
    t->pcb = nullptr;
  }
  for (pbuf* p : t->received) pbuf_free(p);
  delete t;
}

void conn_stats(const StackTcp* t, uint32_t* cwnd_segments, uint32_t* retransmits) {
  *cwnd_segments = 0;
  *retransmits = 0;
  if (t->pcb == nullptr || t->pcb->mss == 0) return;
  *cwnd_segments = t->pcb->cwnd >= t->pcb->mss ? t->pcb->cwnd / t->pcb->mss : (t->pcb->cwnd > 0 ? 1 : 0);
  *retransmits = t->pcb->nrtx;
}

StackUdp* dgram_open(StackNetif* netif, UdpReceive receive, void* ctx) {
  if (netif == nullptr) return nullptr;
  udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V4);
  if (pcb == nullptr) return nullptr;
  if (udp_bind(pcb, IP4_ADDR_ANY, 0) != ERR_OK) {
    udp_remove(pcb);
    return nullptr;
  }
  udp_bind_netif(pcb, &netif->netif);
  auto* u = new StackUdp{pcb, netif, receive, ctx};
  udp_recv(pcb, udp_on_recv, u);
  return u;
}

bool dgram_send_v4(StackUdp* u, const uint8_t dst_v4[4], uint16_t port, const uint8_t* data, size_t length) {
  if (u == nullptr || length > 1472) return false;
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(length), PBUF_RAM);
  if (p == nullptr) return false;
  pbuf_take(p, data, static_cast<u16_t>(length));
  ip_addr_t dst;
  set_addr(&dst, dst_v4, false);
  err_t e = udp_sendto_if(u->pcb, p, &dst, port, &u->netif->netif);
  pbuf_free(p);
  return e == ERR_OK;
}

void dgram_close(StackUdp* u) {
  if (u == nullptr) return;
  udp_remove(u->pcb);
  delete u;
}

}  // namespace vc::vpn
