// The OpenConnect wire texts, without I/O: the aggregate-auth HTTP requests
// and the server's answers, the tunnel request (CONNECT) and its reply
// headers, and CSTP framing. Every reader is bounded and takes any bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <string_view>

namespace vc::vpn::oc {

constexpr size_t kCookieSlots = 5;
constexpr size_t kMaxResponse = 65535;
constexpr size_t kCstpHeader = 8;

// Values of the cookies "webvpn", "webvpnlogin", "webvpncontext",
// "webvpnLang" and "webvpnSharePoint", in that order.
struct Cookies {
  std::array<std::string, kCookieSlots> slot;
};

// The device identifier (upper-case version-4 UUID) from 16 random bytes.
std::string device_id(const uint8_t random[16]);
// XML escaping into at most cap bytes (including room for a terminator).
std::string xml_escape(std::string_view text, size_t cap);
std::string cookie_header(const Cookies& cookies);

std::string init_request(std::string_view host, std::string_view device);

// The answers are HTTP/1, read by the shared head codec: strict line ends,
// no folded lines, one Content-Length, chunked bodies decoded.
// Where the head ends (offset after its blank line), or 0 when not yet (or
// never: head_refused).
size_t header_end(std::string_view bytes);
// True once the bytes can no longer begin a well-formed head.
bool head_refused(std::string_view bytes);
// True once the whole response (head and body) is in, or it is refused.
bool response_complete(std::string_view bytes);
// "HTTP/1.x NNN": the status, -1 without a status line or with a refused head.
int status_of(std::string_view bytes);

// One answer of the authentication exchange; cookies are taken into jar.
// The status is -1 when the answer is refused.
struct AuthResponse {
  int status = -1;
  std::string body;
};
AuthResponse read_auth_response(std::string_view bytes, Cookies& jar);

// What the document of a 200 answer asks next.
struct AuthDecision {
  bool authenticated = false;
  bool send_user = false;
  bool send_password = false;
};
// path is replaced by the form's action when it has one.
AuthDecision decide(std::string_view body, std::string_view user, std::string_view password, std::string& path);

// The credentials document and the request that carries it.
std::string credentials_document(std::string_view device, std::string_view user, std::string_view password,
                                 const AuthDecision& decision);
std::string credentials_request(std::string_view host, std::string_view path, const Cookies& cookies,
                                const std::string& document);

// The tunnel request with the DTLS master secret (48 bytes).
std::string connect_request(std::string_view host, const Cookies& cookies, const uint8_t secret[48]);

struct TunnelParams {
  uint8_t ipv4[4] = {};
  uint8_t netmask[4] = {255, 255, 255, 255};
  uint8_t dns[4][4] = {};
  int dns_count = 0;
  bool has_ipv6 = false;
  uint8_t ipv6[16] = {};
  uint16_t mtu = 1399;
  uint16_t keepalive = 0;
  uint16_t dpd = 0;
  uint16_t dtls_port = 0;
  uint8_t session_id[64] = {};
  size_t session_id_len = 0;
  uint16_t cipher = 0;
  uint16_t dtls_keepalive = 0;
  uint16_t dtls_dpd = 0;
};
// The fields of a 200 reply's whole head into params.
void read_connect_headers(std::string_view head, TunnelParams& params);
// The standard suite number of an OpenSSL-style name; 0 when unknown.
uint16_t cipher_id(std::string_view name);

enum CstpType : uint8_t { kData = 0, kDpdRequest = 3, kDpdResponse = 4, kDisconnect = 5, kKeepalive = 7 };
void cstp_header(uint8_t out[kCstpHeader], size_t payload_length, uint8_t type);

// Parses whole packets from the front of bytes; returns the bytes used (the
// rest waits for more). bad_magic is set when the stream lost its framing.
struct CstpSink {
  virtual void on_packet(uint8_t type, const uint8_t* payload, size_t length) = 0;
  // False stops parsing (the tunnel ended).
  virtual bool keep_going() = 0;

 protected:
  ~CstpSink() = default;
};
size_t cstp_parse(const uint8_t* bytes, size_t length, CstpSink& sink, bool* bad_magic);

}  // namespace vc::vpn::oc
