// What a local proxy client sends, as both local proxies read it: a SOCKS5
// greeting, username/password sub-negotiation and request, or an HTTP head
// (CONNECT or plain) with its rewrite and the body framing that decides where
// one request ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy_codec/http_request.h"
#include "proxy_codec/socks5.h"

namespace lp = vc::localproxy;

namespace {

void socks(std::string_view bytes) {
  lp::Socks5Greeting greeting;
  if (lp::parse_socks5_greeting(bytes, greeting) != lp::Parse::kComplete) return;
  if (greeting.consumed > bytes.size()) __builtin_trap();
  bytes.remove_prefix(greeting.consumed);
  if (lp::socks5_select_method(greeting, true) == lp::kSocksUserPass) {
    lp::Socks5Credentials cred;
    if (lp::parse_socks5_credentials(bytes, cred) == lp::Parse::kComplete) {
      if (cred.consumed > bytes.size()) __builtin_trap();
      (void)lp::credentials_match(cred.username, cred.password, "u", "p");
      bytes.remove_prefix(cred.consumed);
    }
  }
  lp::Socks5Request request;
  if (lp::parse_socks5_request(bytes, request) == lp::Parse::kComplete) {
    if (request.consumed > bytes.size() || request.port == 0 || request.host.empty()) __builtin_trap();
    (void)lp::ipv6_full_text(request.address);
  }
}

void http(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t end = text.find("\r\n\r\n");
  std::string_view head = text.substr(0, end == std::string_view::npos ? text.size() : end + 2);
  lp::RequestHead req;
  if (!lp::parse_request_head(head, req)) return;
  if (req.host.empty()) __builtin_trap();
  (void)lp::http_proxy_authorized(head, "u", "p");
  if (!req.connect) (void)lp::rewrite_plain_request(head, req);
  lp::BodyTracker body;
  body.reset(req.content_length, req.chunked);
  if (end != std::string_view::npos) {
    const uint8_t* rest = data + end + 4;
    size_t n = size - (end + 4);
    size_t used = body.consume(rest, n / 2);
    if (used > n / 2) __builtin_trap();
    used = body.consume(rest + n / 2, n - n / 2);
    if (used > n - n / 2) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == 5) socks(bytes);
  else http(data, size);
  return 0;
}
