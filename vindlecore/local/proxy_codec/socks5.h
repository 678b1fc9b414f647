// SOCKS5 messages a local proxy reads from its clients (RFC 1928) and the
// username/password sub-negotiation (RFC 1929). Shared by the engine's
// listener and the helper's; pure byte parsing, no I/O.
//
//   greeting  VER(5) NMETHODS METHODS[NMETHODS]
//   request   VER CMD RSV ATYP ADDR PORT(2, big-endian)
//             ATYP 1: 4 bytes, 3: LEN then LEN bytes, 4: 16 bytes
//   auth      VER(1) ULEN UNAME PLEN PASSWD
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace vc::localproxy {

enum class Parse { kComplete, kNeedMore, kInvalid };

inline constexpr uint8_t kSocksNoAuth = 0x00;
inline constexpr uint8_t kSocksUserPass = 0x02;
inline constexpr uint8_t kSocksNoAcceptable = 0xff;

struct Socks5Greeting {
  bool offers_no_auth = false;
  bool offers_user_pass = false;
  size_t consumed = 0;
};
// Needs 2 + NMETHODS bytes. The version byte is the caller's business (the
// first byte is what told it this is SOCKS5).
Parse parse_socks5_greeting(std::string_view data, Socks5Greeting& out);

// The method the proxy answers with. Without required credentials every
// greeting gets "no authentication", whatever it offered; with them only a
// client that offers username/password is let on.
uint8_t socks5_select_method(const Socks5Greeting& greeting, bool credentials_required);

struct Socks5Request {
  uint8_t version = 0;
  uint8_t command = 0;
  uint8_t address_type = 0;  // 1 IPv4, 3 domain name, 4 IPv6
  uint8_t address[16] = {};  // IPv4 in the first 4 bytes
  std::string host;          // dotted IPv4, the name, or compressed IPv6 text
  uint16_t port = 0;
  size_t consumed = 0;
};
// kInvalid for an unknown address type, an empty name or one holding a NUL,
// and port 0. The version and command are left to the caller.
Parse parse_socks5_request(std::string_view data, Socks5Request& out);

// An IPv6 address as eight lower-case hexadecimal groups without zero
// compression (2001:db8:0:0:0:0:0:1).
std::string ipv6_full_text(const uint8_t address[16]);

struct Socks5Credentials {
  std::string username;
  std::string password;
  size_t consumed = 0;
};
// kInvalid when the sub-negotiation version is not 1.
Parse parse_socks5_credentials(std::string_view data, Socks5Credentials& out);

// Compares in time that depends only on the lengths.
bool credentials_match(std::string_view user, std::string_view password, std::string_view want_user,
                       std::string_view want_password);

// Checks "Proxy-Authorization: Basic ..." in an HTTP head against the
// credentials.
bool http_proxy_authorized(std::string_view head, std::string_view want_user, std::string_view want_password);
// Whether the head carries a Proxy-Authorization line at all (a client's
// first request usually has none: only one that has is a login attempt).
bool http_proxy_credentials_given(std::string_view head);

}  // namespace vc::localproxy
