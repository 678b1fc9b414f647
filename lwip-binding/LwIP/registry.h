// Binding-internal: the stack's records behind the binding's objects and
// what the binding keeps beside the stack. The functions below the record
// run with the core lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/tcp.h"
#include "lwip/udp.h"
#include "netif.h"

namespace vc::lwip {
class TCPBase;
}

namespace vc::lwip::detail {

// What the binding keeps beside its stack instance. The instance is one
// stack per process, started once and running until the process ends, so
// there is one of these (bindingStack()): every object takes it when it is
// made and reaches it through itself, and what the stack calls back with a
// record (an interface's state, a control block's argument) leads to it
// through that object. Only the stack's entries that come with no record
// (the route hook, the assertion handler) and the process-wide hook setters
// ask bindingStack() for it.
struct BindingStack {
  // Core lock held for these.
  // Catch-all TCP listeners (their listening control blocks) and UDP
  // endpoints: the ones packet input lets take traffic for every
  // destination.
  std::vector<struct tcp_pcb*> tcpCatchAll;
  std::vector<struct udp_pcb*> udpCatchAll;
  // Interfaces configured so far (their names count on).
  std::uint64_t interfaceCount = 0;
  // References to let go on the stack's thread, and whether a message to
  // let them go is in the stack's mailbox.
  std::vector<std::shared_ptr<TCPBase>> releases;
  bool releasePosted = false;

  // Any thread.
  std::atomic<std::shared_ptr<const Hooks::IP4RouteHook>> routeHook;
  std::atomic<std::shared_ptr<const Hooks::IP4InputHook>> inputHook;
  std::atomic<int> assertions{0};
};

// The process's binding stack record (made on first use, never destroyed:
// the stack's thread may use it until the process ends).
BindingStack& bindingStack();

// The binding's interface behind a stack record (its state), or null.
inline NetworkInterface* interfaceOf(const struct netif* n) {
  return n != nullptr ? static_cast<NetworkInterface*>(n->state) : nullptr;
}

inline ip_addr_t toIpAddr(IP4Address a) {
  ip_addr_t out;
  ip_addr_set_zero_ip4(&out);
  ip_2_ip4(&out)->addr = a.address;
  return out;
}

inline IP4Address fromIpAddr(const ip_addr_t& a) { return IP4Address(ip_2_ip4(&a)->addr); }

}  // namespace vc::lwip::detail
