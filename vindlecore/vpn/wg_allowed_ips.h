// The peer's AllowedIPs: the inner addresses the tunnel sends to the peer and
// accepts from it (WireGuard's cryptokey routing, for the one peer a device
// has). Pure: no I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <vector>

#include "vpn/wg_dns_wire.h"

namespace vc::vpn {

class AllowedIps {
 public:
  // "0.0.0.0/0, ::/0", "10.0.0.0/8,fd00::/8", bare addresses as /32 or /128.
  // An empty text allows every address. Entries that do not read are left
  // out and counted; a text of which no entry reads allows nothing.
  static AllowedIps parse(std::string_view text);

  bool allows(const InnerAddr& address) const;
  // The destination (or the source) of an IPv4 or IPv6 packet; false for a
  // packet too short to carry one.
  bool allows_packet(const uint8_t* packet, size_t length, bool destination) const;

  bool any_address() const { return !configured_; }
  size_t entries() const { return prefixes_.size(); }
  size_t unreadable() const { return unreadable_; }

 private:
  struct Prefix {
    bool v6 = false;
    uint8_t bytes[16] = {};
    uint8_t bits = 0;
  };
  std::vector<Prefix> prefixes_;
  size_t unreadable_ = 0;
  bool configured_ = false;
};

}  // namespace vc::vpn
