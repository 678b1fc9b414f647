#include "proxy_codec/socks5.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>

#include "proxy_codec/head_lines.h"
#include "support/base64.h"

namespace vc::localproxy {

namespace {
uint8_t byte_at(std::string_view data, size_t i) { return static_cast<uint8_t>(data[i]); }
}  // namespace

Parse parse_socks5_greeting(std::string_view data, Socks5Greeting& out) {
  if (data.size() < 2) return Parse::kNeedMore;
  size_t need = 2 + static_cast<size_t>(byte_at(data, 1));
  if (data.size() < need) return Parse::kNeedMore;
  out = {};
  for (size_t i = 2; i < need; ++i) {
    out.offers_no_auth = out.offers_no_auth || byte_at(data, i) == kSocksNoAuth;
    out.offers_user_pass = out.offers_user_pass || byte_at(data, i) == kSocksUserPass;
  }
  out.consumed = need;
  return Parse::kComplete;
}

uint8_t socks5_select_method(const Socks5Greeting& greeting, bool credentials_required) {
  if (!credentials_required) return kSocksNoAuth;
  return greeting.offers_user_pass ? kSocksUserPass : kSocksNoAcceptable;
}

Parse parse_socks5_request(std::string_view data, Socks5Request& out) {
  if (data.size() < 4) return Parse::kNeedMore;
  out = {};
  out.version = byte_at(data, 0);
  out.command = byte_at(data, 1);
  out.address_type = byte_at(data, 3);
  size_t port_at = 0;
  switch (out.address_type) {
    case 1: {
      if (data.size() < 10) return Parse::kNeedMore;
      for (size_t i = 0; i < 4; ++i) out.address[i] = byte_at(data, 4 + i);
      char text[16];
      snprintf(text, sizeof text, "%u.%u.%u.%u", out.address[0], out.address[1], out.address[2], out.address[3]);
      out.host = text;
      port_at = 8;
      break;
    }
    case 3: {
      if (data.size() < 5) return Parse::kNeedMore;
      size_t len = byte_at(data, 4);
      if (data.size() < 7 + len) return Parse::kNeedMore;
      out.host.assign(data.substr(5, len));
      if (out.host.empty() || out.host.find('\0') != std::string::npos) return Parse::kInvalid;
      port_at = 5 + len;
      break;
    }
    case 4: {
      if (data.size() < 22) return Parse::kNeedMore;
      for (size_t i = 0; i < 16; ++i) out.address[i] = byte_at(data, 4 + i);
      char text[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, out.address, text, sizeof text);
      out.host = text;
      port_at = 20;
      break;
    }
    default:
      return Parse::kInvalid;
  }
  out.port = static_cast<uint16_t>((byte_at(data, port_at) << 8) | byte_at(data, port_at + 1));
  if (out.port == 0) return Parse::kInvalid;
  out.consumed = port_at + 2;
  return Parse::kComplete;
}

std::string ipv6_full_text(const uint8_t address[16]) {
  std::string text;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    snprintf(group, sizeof group, "%x", static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]));
    if (i > 0) text += ':';
    text += group;
  }
  return text;
}

Parse parse_socks5_credentials(std::string_view data, Socks5Credentials& out) {
  if (data.size() < 2) return Parse::kNeedMore;
  if (byte_at(data, 0) != 1) return Parse::kInvalid;
  size_t ulen = byte_at(data, 1);
  if (data.size() < 3 + ulen) return Parse::kNeedMore;
  size_t plen = byte_at(data, 2 + ulen);
  if (data.size() < 3 + ulen + plen) return Parse::kNeedMore;
  out.username.assign(data.substr(2, ulen));
  out.password.assign(data.substr(3 + ulen, plen));
  out.consumed = 3 + ulen + plen;
  return Parse::kComplete;
}

bool credentials_match(std::string_view user, std::string_view password, std::string_view want_user,
                       std::string_view want_password) {
  auto same = [](std::string_view a, std::string_view b) {
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ (i < b.size() ? static_cast<unsigned char>(b[i]) : 0u);
    return diff == 0;
  };
  bool user_ok = same(user, want_user);
  bool password_ok = same(password, want_password);
  return user_ok && password_ok;
}

namespace {

// Calls `matches` with the value of each Proxy-Authorization line of `head`
// (blanks trimmed) until one returns true.
template <class Matches>
bool any_proxy_authorization(std::string_view head, Matches matches) {
  return any_line_after_first(head, [&](std::string_view line) {
    constexpr std::string_view kName = "proxy-authorization:";
    if (line.size() < kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0) return false;
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return matches(value);
  });
}

}  // namespace

bool http_proxy_credentials_given(std::string_view head) {
  return any_proxy_authorization(head, [](std::string_view) { return true; });
}

bool http_proxy_authorized(std::string_view head, std::string_view want_user, std::string_view want_password) {
  return any_proxy_authorization(head, [&](std::string_view value) {
    if (value.size() < 6 || strncasecmp(value.data(), "basic ", 6) != 0) return false;
    value.remove_prefix(6);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    auto decoded = vindle::base64Decode(value);
    if (!decoded) return false;
    size_t colon = decoded->find(':');
    if (colon == std::string::npos) return false;
    return credentials_match(std::string_view(*decoded).substr(0, colon), std::string_view(*decoded).substr(colon + 1),
                             want_user, want_password);
  });
}

}  // namespace vc::localproxy
