#include "support/url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "support/hex.h"
#include "support/text.h"

namespace vindle {

namespace {

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

void setError(std::string* error, const char* text) {
  if (error) *error = text;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Runs of ASCII, the common case, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    size_t len = unicode::utf8SequenceLength(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool isIPv4Literal(std::string_view text) {
  if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) return false;
  std::string s(text);
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool isIPv6Literal(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  auto pct = text.find('%');
  if (pct != std::string_view::npos) {
    // A zone names an interface: letters, digits and a few marks only.
    if (pct + 1 >= text.size()) return false;
    for (char c : text.substr(pct + 1)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    }
    text = text.substr(0, pct);
  }
  if (text.empty() || text.size() > 45) return false;
  std::string s(text);
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigitValue(text[i + 1]);
      int lo = hexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>((hi << 4) | lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string percentDecodeLenient(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hexDigitValue(text[i + 1]);
      int lo = hexDigitValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' && plusAsSpace ? ' ' : c);
  }
  return out;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (c < 0x80 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<URLComponents> parseURL(std::string_view text, URLParseOptions options, std::string* error) {
  URLComponents u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    setError(error, "missing scheme");
    return std::nullopt;
  }
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(text[i], i == 0)) {
      setError(error, "invalid scheme");
      return std::nullopt;
    }
  }
  u.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (rest.substr(0, 2) == "//") {
    u.hasAuthority = true;
    rest.remove_prefix(2);
    // Where the authority ends, and where its user info ends.
    size_t end = rest.find_first_of("/?#");
    size_t at = std::string_view::npos;
    if (options.lenientUserInfo) {
      size_t limit = rest.find_first_of("?#");
      at = rest.substr(0, limit).rfind('@');
      if (at != std::string_view::npos) {
        size_t after = rest.find_first_of("/?#", at + 1);
        end = after;
      }
    } else {
      at = rest.substr(0, end).rfind('@');
    }
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    std::string_view hostPort = authority;
    if (at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      hostPort = authority.substr(at + 1);
      size_t c = userInfo.find(':');
      u.percentEncodedUser = std::string(userInfo.substr(0, c));
      if (c != std::string_view::npos) u.percentEncodedPassword = std::string(userInfo.substr(c + 1));
    }

    std::string_view portText;
    bool hasPortText = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
      size_t close = hostPort.find(']');
      if (close == std::string_view::npos) {
        setError(error, "unclosed [ in host");
        return std::nullopt;
      }
      u.percentEncodedHost = std::string(hostPort.substr(1, close - 1));
      u.hostIsIPv6Literal = true;
      std::string_view after = hostPort.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') {
          setError(error, "unexpected text after ]");
          return std::nullopt;
        }
        portText = after.substr(1);
        hasPortText = true;
      }
    } else if (isIPv6Literal(hostPort)) {
      // A bare IPv6 literal is the host as a whole, never host plus port.
      u.percentEncodedHost = std::string(hostPort);
      u.hostIsIPv6Literal = true;
    } else {
      size_t c = hostPort.rfind(':');
      u.percentEncodedHost = std::string(hostPort.substr(0, c));
      if (u.percentEncodedHost.find(':') != std::string::npos) {
        setError(error, "invalid host");
        return std::nullopt;
      }
      if (c != std::string_view::npos) {
        portText = hostPort.substr(c + 1);
        hasPortText = true;
      }
    }
    if (hasPortText && !portText.empty()) {
      if (portText.size() > 18) {
        setError(error, "port out of range");
        return std::nullopt;
      }
      std::int64_t port = 0;
      for (char c : portText) {
        if (c < '0' || c > '9') {
          setError(error, "port is not a number");
          return std::nullopt;
        }
        port = port * 10 + (c - '0');
      }
      u.port = port;
    }
  }

  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.percentEncodedFragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.percentEncodedQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.percentEncodedPath = std::string(rest);
  return u;
}

namespace {

std::optional<std::string> decodedIfPresent(const std::optional<std::string>& encoded) {
  if (!encoded) return std::nullopt;
  return percentDecodeLenient(*encoded);
}

}  // namespace

std::optional<std::string> URLComponents::user() const { return decodedIfPresent(percentEncodedUser); }

std::optional<std::string> URLComponents::password() const { return decodedIfPresent(percentEncodedPassword); }

std::string URLComponents::host() const { return percentDecodeLenient(percentEncodedHost); }

std::string URLComponents::path() const { return percentDecodeLenient(percentEncodedPath); }

std::optional<std::string> URLComponents::query() const { return decodedIfPresent(percentEncodedQuery); }

std::optional<std::string> URLComponents::fragment() const { return decodedIfPresent(percentEncodedFragment); }

std::vector<URLQueryItem> URLComponents::queryItems(bool plusAsSpace) const {
  std::vector<URLQueryItem> items;
  if (!percentEncodedQuery) return items;
  std::string_view q = *percentEncodedQuery;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view piece = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    URLQueryItem item;
    item.name = percentDecodeLenient(piece.substr(0, eq), plusAsSpace);
    if (eq != std::string_view::npos) item.value = percentDecodeLenient(piece.substr(eq + 1), plusAsSpace);
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::string> URLComponents::queryValue(std::string_view name, bool plusAsSpace) const {
  for (auto& item : queryItems(plusAsSpace)) {
    if (item.name == name) return item.value.value_or("");
  }
  return std::nullopt;
}

std::string URLComponents::hostAndPort() const {
  std::string out = hostIsIPv6Literal ? "[" + percentEncodedHost + "]" : percentEncodedHost;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string URLComponents::string() const {
  std::string out = scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (percentEncodedUser) {
      out += *percentEncodedUser;
      if (percentEncodedPassword) out += ":" + *percentEncodedPassword;
      out += "@";
    }
    out += hostAndPort();
  }
  out += percentEncodedPath;
  if (percentEncodedQuery) out += "?" + *percentEncodedQuery;
  if (percentEncodedFragment) out += "#" + *percentEncodedFragment;
  return out;
}

std::string bracketedHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos || host.starts_with('[')) return std::string(host);
  return "[" + std::string(host) + "]";
}

}  // namespace vindle
