#include "common/target_codec.h"

#include <arpa/inet.h>
#include <string.h>

#include "common/text.h"

namespace vc {
namespace {

// The address's own length for a wire type, 0 for a name (its length byte
// says), -1 for an unknown type.
int fixed_length(AddressForm form, uint8_t type) {
  if (type == form.ipv4) return 4;
  if (type == form.ipv6) return 16;
  if (type == form.domain) return 0;
  return -1;
}

}  // namespace

size_t encode_address(AddressForm form, AddressKind kind, const uint8_t* bytes, size_t length, uint16_t port,
                      uint8_t* out) {
  switch (kind) {
    case AddressKind::ipv4:
      if (length != 4) return 0;
      break;
    case AddressKind::ipv6:
      if (length != 16) return 0;
      break;
    case AddressKind::domain:
      if (length == 0 || length > 255) return 0;
      break;
  }
  size_t i = 0;
  auto put_port = [&] {
    out[i++] = static_cast<uint8_t>(port >> 8);
    out[i++] = static_cast<uint8_t>(port & 0xff);
  };
  if (form.port_first) put_port();
  switch (kind) {
    case AddressKind::ipv4: out[i++] = form.ipv4; break;
    case AddressKind::ipv6: out[i++] = form.ipv6; break;
    case AddressKind::domain:
      out[i++] = form.domain;
      out[i++] = static_cast<uint8_t>(length);
      break;
  }
  memcpy(out + i, bytes, length);
  i += length;
  if (!form.port_first) put_port();
  return i;
}

size_t encode_target(AddressForm form, const vc_target_t& t, uint8_t* out) {
  switch (t.addr_type) {
    case VC_ADDR_IPV4: return encode_address(form, AddressKind::ipv4, t.addr, 4, t.port, out);
    case VC_ADDR_IPV6: return encode_address(form, AddressKind::ipv6, t.addr, 16, t.port, out);
    case VC_ADDR_DOMAIN: {
      size_t n = strnlen(reinterpret_cast<const char*>(t.addr), sizeof t.addr);
      return encode_address(form, AddressKind::domain, t.addr, n, t.port, out);
    }
    default: return 0;
  }
}

ssize_t address_size(AddressForm form, const uint8_t* in, size_t length) {
  size_t at = form.port_first ? 2 : 0;
  if (length <= at) return 0;
  int fixed = fixed_length(form, in[at]);
  if (fixed < 0) return -1;
  size_t body;
  if (fixed > 0) {
    body = static_cast<size_t>(fixed);
  } else {
    if (length <= at + 1) return 0;
    body = 1 + static_cast<size_t>(in[at + 1]);
  }
  return static_cast<ssize_t>(1 + body + 2);
}

ssize_t decode_address(AddressForm form, const uint8_t* in, size_t length, WireAddress& out) {
  ssize_t size = address_size(form, in, length);
  if (size <= 0) return size;
  if (length < static_cast<size_t>(size)) return 0;
  size_t at = form.port_first ? 2 : 0;
  size_t port_at = form.port_first ? 0 : static_cast<size_t>(size) - 2;
  uint8_t type = in[at];
  WireAddress a;
  if (type == form.domain) {
    a.kind = AddressKind::domain;
    a.length = in[at + 1];
    memcpy(a.bytes, in + at + 2, a.length);
  } else {
    a.kind = type == form.ipv4 ? AddressKind::ipv4 : AddressKind::ipv6;
    a.length = a.kind == AddressKind::ipv4 ? 4 : 16;
    memcpy(a.bytes, in + at + 1, a.length);
  }
  a.port = static_cast<uint16_t>((in[port_at] << 8) | in[port_at + 1]);
  out = a;
  return size;
}

bool target_from_address(const WireAddress& a, bool datagram, vc_target_t& out) {
  memset(&out, 0, sizeof out);
  out.port = a.port;
  out.datagram = datagram ? 1 : 0;
  switch (a.kind) {
    case AddressKind::ipv4:
      out.addr_type = VC_ADDR_IPV4;
      memcpy(out.addr, a.bytes, 4);
      inet_ntop(AF_INET, a.bytes, out.host, sizeof out.host);
      return true;
    case AddressKind::ipv6:
      out.addr_type = VC_ADDR_IPV6;
      memcpy(out.addr, a.bytes, 16);
      inet_ntop(AF_INET6, a.bytes, out.host, sizeof out.host);
      return true;
    case AddressKind::domain:
      if (a.length == 0 || a.length > 255) return false;
      out.addr_type = VC_ADDR_DOMAIN;
      memcpy(out.addr, a.bytes, a.length);
      out.addr[a.length] = '\0';
      copy_text(out.host, reinterpret_cast<const char*>(out.addr));
      return true;
  }
  return false;
}

}  // namespace vc
