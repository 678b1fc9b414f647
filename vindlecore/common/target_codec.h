// A destination address as the proxy protocols put it on the wire. One codec
// serves two layouts, each with its own numbering of the address types:
//   SOCKS form (SOCKS5, Trojan, Shadowsocks):  type, address, port
//     1 IPv4 (4 bytes), 3 name (length byte, 1..255 bytes), 4 IPv6 (16 bytes)
//   VMess form (VMess, VLESS, Mux.Cool):       port, type, address
//     1 IPv4, 2 name, 3 IPv6
// Ports are big-endian. Nothing here allocates or logs.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "common/target.h"

namespace vc {

struct AddressForm {
  uint8_t ipv4;
  uint8_t domain;
  uint8_t ipv6;
  bool port_first;
};
inline constexpr AddressForm kSocksAddress{1, 3, 4, false};
inline constexpr AddressForm kVmessAddress{1, 2, 3, true};

// The longest encoded address: a 255-byte name with its type, length and port.
inline constexpr size_t kMaxAddressBytes = 1 + 1 + 255 + 2;

enum class AddressKind : uint8_t { ipv4, domain, ipv6 };

// One address on its way to or from the wire; a name is not NUL-terminated.
struct WireAddress {
  AddressKind kind = AddressKind::ipv4;
  uint8_t bytes[255] = {};
  size_t length = 0;  // 4, 16, or the name's length
  uint16_t port = 0;
};

// Writes the address at out (room for kMaxAddressBytes): the bytes written,
// or 0 when it cannot be sent (an empty name, a name over 255 bytes, an IP
// address of the wrong length).
size_t encode_address(AddressForm form, AddressKind kind, const uint8_t* bytes, size_t length, uint16_t port,
                      uint8_t* out);
// A target record's address: IPv4, IPv6 or its NUL-terminated name. 0 for
// another type or a name that is empty or fills the whole record.
size_t encode_target(AddressForm form, const vc_target_t& target, uint8_t* out);

// The bytes the address at the front of in takes, as soon as its type (and
// for a name its length byte) is in: 0 when fewer bytes than that are in, -1
// for a type the form does not number.
ssize_t address_size(AddressForm form, const uint8_t* in, size_t length);
// Reads the address at the front of in: the bytes it took, 0 when in ends
// before the address does, -1 for a type the form does not number.
ssize_t decode_address(AddressForm form, const uint8_t* in, size_t length, WireAddress& out);
// A target record for a decoded address (false for an empty name).
bool target_from_address(const WireAddress& address, bool datagram, vc_target_t& out);

}  // namespace vc
