#include "socks5_codec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/socks5_reply.h"
#include "common/target_codec.h"

namespace vc::alt {

namespace {

// One piece of a dotted quad: decimal digits after an optional sign.
std::optional<int> quad_piece(std::string_view piece) {
  bool minus = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    minus = piece[0] == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty() || piece.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 255 || (minus && value != 0)) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 4>> dotted_quad(const std::string& host) {
  std::vector<std::string_view> pieces;
  std::string_view rest(host);
  while (true) {
    auto dot = rest.find('.');
    auto piece = rest.substr(0, dot);
    if (!piece.empty()) pieces.push_back(piece);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (pieces.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = quad_piece(pieces[i]);
    if (!v) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*v);
  }
  return out;
}

std::size_t cut255(std::size_t n) { return std::min<std::size_t>(n, 255); }

}  // namespace

Bytes socks5_greeting(bool credentials) {
  if (credentials) return {0x05, 0x02, 0x00, 0x02};
  return {0x05, 0x01, 0x00};
}

Bytes socks5_auth_request(const std::string& username, const std::string& password) {
  Bytes out{0x01};
  std::size_t ulen = cut255(username.size());
  out.push_back(static_cast<std::uint8_t>(ulen));
  out.insert(out.end(), username.begin(), username.begin() + static_cast<std::ptrdiff_t>(ulen));
  std::size_t plen = cut255(password.size());
  out.push_back(static_cast<std::uint8_t>(plen));
  out.insert(out.end(), password.begin(), password.begin() + static_cast<std::ptrdiff_t>(plen));
  return out;
}

std::optional<Bytes> encode_proxy_address(const AddressForm& form, const std::string& host, std::uint16_t port) {
  return built_bytes(kMaxAddressBytes, [&](std::uint8_t* out) {
    std::uint8_t v6[16];
    if (auto quad = dotted_quad(host)) return encode_address(form, AddressKind::ipv4, quad->data(), 4, port, out);
    if (host.find(':') != std::string::npos && ::inet_pton(AF_INET6, host.c_str(), v6) == 1)
      return encode_address(form, AddressKind::ipv6, v6, 16, port, out);
    return encode_address(form, AddressKind::domain, reinterpret_cast<const std::uint8_t*>(host.data()), host.size(),
                          port, out);
  });
}

std::optional<Bytes> encode_socks5_address(const std::string& host, std::uint16_t port) {
  return encode_proxy_address(kSocksAddress, host, port);
}

std::optional<Bytes> socks5_connect_request(const std::string& host, std::uint16_t port) {
  auto address = encode_socks5_address(host, port);
  if (!address) return std::nullopt;
  Bytes out{0x05, 0x01, 0x00};
  out.insert(out.end(), address->begin(), address->end());
  return out;
}

namespace {

// The engine's shared SOCKS5 reader, in the form the handshake awaits.
ReplyRead as_reply_read(const socks5::Reply& reply) {
  switch (reply.status) {
    case socks5::ReplyStatus::kNeedMore: return {};
    case socks5::ReplyStatus::kOk: return {ReplyRead::ok, reply.size, reply.code};
    case socks5::ReplyStatus::kRefused: return {ReplyRead::refused, reply.size, reply.code};
    case socks5::ReplyStatus::kBadVersion:
    case socks5::ReplyStatus::kBadAddress: break;
  }
  return {ReplyRead::invalid, reply.size, reply.code};
}

}  // namespace

ReplyRead read_socks5_method(std::span<const std::uint8_t> in) {
  return as_reply_read(socks5::read_method_selection(in.data(), in.size()));
}

ReplyRead read_socks5_auth_status(std::span<const std::uint8_t> in) {
  return as_reply_read(socks5::read_auth_status(in.data(), in.size()));
}

ReplyRead read_socks5_connect_reply(std::span<const std::uint8_t> in) {
  return as_reply_read(socks5::read_reply(in.data(), in.size()));
}

}  // namespace vc::alt
