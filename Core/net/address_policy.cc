#include "net/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace vindle::net {
namespace {

bool isPublicV4(std::uint32_t a) {
  auto in = [a](std::uint32_t network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
  return !(in(0x00000000, 8) ||   // this network
           in(0x0a000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared address space
           in(0x7f000000, 8) ||   // loopback
           in(0xa9fe0000, 16) ||  // link-local
           in(0xac100000, 12) ||  // private
           in(0xc0000000, 24) ||  // protocol assignments
           in(0xc0a80000, 16) ||  // private
           in(0xe0000000, 4) ||   // multicast
           in(0xf0000000, 4));    // reserved and broadcast
}

std::uint32_t v4At(const std::uint8_t* bytes) {
  return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
}

bool isPublicV6(const std::uint8_t a[16]) {
  static constexpr std::uint8_t kZero[12] = {};
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // ::, ::1 and the deprecated IPv4-compatible form all fall in ::/96.
  if (std::memcmp(a, kZero, 12) == 0) return false;
  if (std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kNat64, 12) == 0) return isPublicV4(v4At(a + 12));
  if (a[0] == 0x20 && a[1] == 0x02) return isPublicV4(v4At(a + 2));  // 6to4
  if ((a[0] & 0xfe) == 0xfc) return false;                          // unique local
  if (a[0] == 0xfe && (a[1] & 0x80) == 0x80) return false;           // link-local, site-local
  if (a[0] == 0xff) return false;                                    // multicast
  return true;
}

}  // namespace

bool isPublicAddress(const sockaddr* address, socklen_t length) {
  if (!address) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return isPublicV4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return isPublicV6(v6.sin6_addr.s6_addr);
  }
  return false;
}

bool isPublicAddressText(const std::string& text) {
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return isPublicAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return isPublicAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  }
  return false;
}

}  // namespace vindle::net
