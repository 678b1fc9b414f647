#include "proxy_codec/address_scope.h"

#include <netinet/in.h>

namespace vc::localproxy {

AddressScope address_scope_v4(uint32_t h) {
  if (h == 0) return AddressScope::kUnspecified;
  if ((h >> 24) == 127) return AddressScope::kLoopback;
  if ((h >> 16) == 0xA9FE) return AddressScope::kLinkLocal;
  if ((h >> 24) == 10 || (h >> 20) == 0xAC1 || (h >> 16) == 0xC0A8) return AddressScope::kPrivate;
  return AddressScope::kGlobal;
}

AddressScope address_scope_v6(const uint8_t a[16]) {
  bool zero_prefix = true;
  for (int i = 0; i < 10; ++i) zero_prefix = zero_prefix && a[i] == 0;
  if (zero_prefix && a[10] == 0xff && a[11] == 0xff) {
    return address_scope_v4(static_cast<uint32_t>(a[12]) << 24 | static_cast<uint32_t>(a[13]) << 16 |
                            static_cast<uint32_t>(a[14]) << 8 | a[15]);
  }
  if (zero_prefix && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0) {
    if (a[15] == 0) return AddressScope::kUnspecified;
    if (a[15] == 1) return AddressScope::kLoopback;
  }
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return AddressScope::kLinkLocal;
  if ((a[0] & 0xfe) == 0xfc) return AddressScope::kPrivate;
  return AddressScope::kGlobal;
}

AddressScope address_scope(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET)
    return address_scope_v4(ntohl(reinterpret_cast<const sockaddr_in&>(ss).sin_addr.s_addr));
  if (ss.ss_family == AF_INET6) return address_scope_v6(reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr.s6_addr);
  return AddressScope::kGlobal;
}

}  // namespace vc::localproxy
