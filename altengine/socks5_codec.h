// SOCKS5 client messages (RFC 1928, RFC 1929 username/password) and readers
// of the server's replies. Pure bytes: no I/O, no logging.
//
//   greeting        05 01 00 | 05 02 00 02 (credentials present)
//   auth request    01 ULEN USER PLEN PASS (each cut to 255 bytes)
//   CONNECT         05 01 00 ATYP ADDR PORT
//   method reply    05 METHOD
//   auth status     VER STATUS (00 passes; VER not examined)
//   CONNECT reply   05 REP 00 ATYP BND.ADDR BND.PORT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "alt_types.h"
#include "common/target_codec.h"

namespace vc::alt {

Bytes socks5_greeting(bool credentials);
Bytes socks5_auth_request(const std::string& username, const std::string& password);

// A dotted quad (four decimal pieces 0..255 after dropping empty pieces; a
// "+" sign is allowed, "-" only before 0) gives type 01; an IPv6 literal type
// 04; any other text a name, type 03. Nothing for an empty name or one over
// 255 bytes: such a target fails, it is never cut.
std::optional<Bytes> encode_socks5_address(const std::string& host, std::uint16_t port);
// The same choice of type in either of the target codec's layouts (the SOCKS
// form, or the VMess form of VLESS and VMess).
std::optional<Bytes> encode_proxy_address(const AddressForm& form, const std::string& host, std::uint16_t port);
std::optional<Bytes> socks5_connect_request(const std::string& host, std::uint16_t port);

struct ReplyRead {
  enum Status { need_more, ok, refused, invalid };
  Status status = need_more;
  std::size_t consumed = 0;  // bytes of the reply itself
  std::uint8_t value = 0;    // the method, status or reply code
};

// Exactly two bytes; invalid unless the first is 05. ok with the method in
// value, whatever it is (the caller decides).
ReplyRead read_socks5_method(std::span<const std::uint8_t> in);
// Two bytes; ok when the second is 00, else refused.
ReplyRead read_socks5_auth_status(std::span<const std::uint8_t> in);
// The whole reply including its bound address, so bytes that follow it in
// the same read belong to the relay. invalid for a version other than 05 or
// an unknown address type; refused for a reply code other than 00.
ReplyRead read_socks5_connect_reply(std::span<const std::uint8_t> in);

}  // namespace vc::alt
