// Where an address lives, as the local proxies see their clients and
// targets: this machine, its link, a private network, or anywhere else.
// IPv4-mapped IPv6 addresses are classified as the IPv4 address they carry.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

namespace vc::localproxy {

enum class AddressScope {
  kUnspecified,  // 0.0.0.0, ::
  kLoopback,     // 127/8, ::1
  kLinkLocal,    // 169.254/16, fe80::/10
  kPrivate,      // 10/8, 172.16/12, 192.168/16, fc00::/7
  kGlobal,       // everything else
};

AddressScope address_scope_v4(uint32_t host_order);
AddressScope address_scope_v6(const uint8_t address[16]);
// kGlobal for families other than IPv4 and IPv6.
AddressScope address_scope(const struct sockaddr_storage& address);

// A client on the local network: link-local or private (loopback is not).
inline bool is_lan_scope(AddressScope s) { return s == AddressScope::kLinkLocal || s == AddressScope::kPrivate; }

}  // namespace vc::localproxy
