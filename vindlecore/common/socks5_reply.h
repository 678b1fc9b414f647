// What a SOCKS5 server answers its client (RFC 1928, RFC 1929), read by
// every client layer that speaks SOCKS5 to a server: the SOCKS5 outbound,
// the request inside Mieru's tunnel, the alternative engine's backend.
//   method selection  VER(5) METHOD
//   auth status       VER STATUS (0 is success; the version byte is not
//                     checked, servers send 1 or 5)
//   reply             VER(5) REP RSV ATYP BND.ADDR BND.PORT (SOCKS address form)
// Each reader judges the bytes as soon as they show a fault and says how many
// it needs before it can say more. Pure: no I/O, no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vc::socks5 {

enum class ReplyStatus {
  kNeedMore,    // `size` bytes at least make the reply
  kOk,          // the reply takes `size` bytes; what follows is the tunnel's
  kRefused,     // the server said no: `code` holds its status or REP
  kBadVersion,  // not a SOCKS5 answer
  kBadAddress,  // a bound address of a type SOCKS5 does not number
};

struct Reply {
  ReplyStatus status = ReplyStatus::kNeedMore;
  size_t size = 0;
  uint8_t code = 0;  // the method chosen, the auth status or REP
};

// Two bytes; kOk with the method in `code`, whatever it is (the caller knows
// what it offered).
Reply read_method_selection(const uint8_t* in, size_t length);
// Two bytes; kOk when the status is 0, else kRefused.
Reply read_auth_status(const uint8_t* in, size_t length);
// The reply to CONNECT (or another command), whole with its bound address.
Reply read_reply(const uint8_t* in, size_t length);

}  // namespace vc::socks5
