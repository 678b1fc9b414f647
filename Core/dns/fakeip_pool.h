#pragma once

// Substitute addresses for names, for the fake-IP DNS server: 4096 slots per
// family (once they are all taken, the name asked for least recently gives its
// address up), IPv4 198.18.1.1 + slot, IPv6 fd00:198:18::(slot + 1). Names
// are kept exactly as given. Thread-safe; nothing persists.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_address_pool.h"

namespace vindle::dns {

class FakeIPPool {
 public:
  static constexpr std::size_t kPoolSize = 4096;
  static constexpr std::uint32_t kBaseIPv4 = 0xC6120101;  // 198.18.1.1

  static FakeIPPool& shared();

  std::string assignIPv4(const std::string& domain);
  std::string assignIPv6(const std::string& domain);
  // The same assignments as slots, for callers that write the address
  // themselves (ipv4Bytes/ipv6Bytes) and want its text only now and then.
  std::size_t assignIPv4Slot(std::string_view domain);
  std::size_t assignIPv6Slot(std::string_view domain);
  // The name holding a pool address, or nothing.
  std::optional<std::string> domainForIP(std::string_view address);
  void reset();

  static std::string ipv4Address(std::size_t slot);
  static std::string ipv6Address(std::size_t slot);
  // A slot's address in network byte order.
  static void ipv4Bytes(std::size_t slot, std::uint8_t (&out)[4]);
  static void ipv6Bytes(std::size_t slot, std::uint8_t (&out)[16]);

 private:
  std::mutex lock_;
  FakeAddressPool v4_{kPoolSize, kPoolSize};
  FakeAddressPool v6_{kPoolSize, kPoolSize};
};

}  // namespace vindle::dns
