// Binding-internal: the stack's records behind the binding's objects. Every
// function here runs with the core lock held.
#pragma once

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/tcp.h"
#include "lwip/udp.h"
#include "netif.h"

namespace vc::lwip::detail {

// The binding's interface behind a stack record, or null for any other.
NetworkInterface* interfaceOf(const struct netif* n);

// Catch-all TCP listeners (their listening control blocks) and UDP
// endpoints: the ones packet input lets take traffic for every destination.
void addCatchAll(struct tcp_pcb* listening);
void removeCatchAll(struct tcp_pcb* listening);
void addCatchAll(struct udp_pcb* pcb);
void removeCatchAll(struct udp_pcb* pcb);

inline ip_addr_t toIpAddr(IP4Address a) {
  ip_addr_t out;
  ip_addr_set_zero_ip4(&out);
  ip_2_ip4(&out)->addr = a.address;
  return out;
}

inline IP4Address fromIpAddr(const ip_addr_t& a) { return IP4Address(ip_2_ip4(&a)->addr); }

}  // namespace vc::lwip::detail
