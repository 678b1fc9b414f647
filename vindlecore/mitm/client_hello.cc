#include "mitm/client_hello.h"

#include <arpa/inet.h>

#include "support/url.h"

namespace vc::mitm {

namespace {

std::size_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::size_t>(b[at]) << 8) | b[at + 1];
}

}  // namespace

std::optional<std::string> extract_server_name(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n <= 43 || b[0] != 22 || b[5] != 1) return std::nullopt;
  std::size_t s = b[43];
  if (n < s + 46) return std::nullopt;
  std::size_t c = be16(b, 44 + s);
  std::size_t k = 46 + s + c;
  if (k >= n) return std::nullopt;
  std::size_t m = b[k];
  std::size_t e = k + m + 3;
  if (e > n) return std::nullopt;
  std::size_t total = be16(b, k + m + 1);
  std::size_t end = std::min(e + total, n);
  for (std::size_t p = e; p + 4 <= end;) {
    std::size_t type = be16(b, p);
    std::size_t next = p + 4 + be16(b, p + 2);
    if (next > end) return std::nullopt;
    if (type != 0) {
      p = next;
      continue;
    }
    if (next < p + 6) return std::nullopt;
    std::size_t list_end = p + 6 + be16(b, p + 4);
    for (std::size_t q = p + 6; q + 3 <= list_end;) {
      if (q + 3 > n) return std::nullopt;
      std::size_t name_end = q + 3 + be16(b, q + 1);
      if (name_end > list_end || name_end > n) return std::nullopt;
      auto name = b.subspan(q + 3, name_end - q - 3);
      std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
      if (b[q] == 0 && vindle::isValidUTF8(text)) return std::string(text);
      q = name_end;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

PeekResult peek_server_name(std::span<const std::uint8_t> bytes) {
  PeekResult r;
  if (!bytes.empty() && bytes[0] != 22) {
    r.state = PeekState::refused;
    r.reason = "not a TLS handshake";
    return r;
  }
  if (bytes.size() < 5) return r;
  std::size_t declared = be16(bytes, 3);
  if (declared == 0 || declared > kMaxFirstRecord - 5) {
    r.state = PeekState::refused;
    r.reason = "first record length out of range";
    return r;
  }
  std::size_t record = 5 + declared;
  auto first = bytes.first(std::min(bytes.size(), record));
  if (auto name = extract_server_name(first)) {
    if (!is_valid_host_name(*name)) {
      r.state = PeekState::refused;
      r.reason = "server name is not a host name";
      return r;
    }
    r.state = PeekState::found;
    r.name = std::move(*name);
    return r;
  }
  if (bytes.size() >= record) {
    r.state = PeekState::refused;
    r.reason = "no server name in the first record";
  }
  return r;
}

bool is_valid_host_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  in_addr v4{};
  std::string copy(name);
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = dot + 1;
    if (dot == name.size()) break;
  }
  return true;
}

}  // namespace vc::mitm
