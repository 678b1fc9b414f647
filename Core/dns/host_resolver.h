#pragma once

// One address for a host text through the system resolver (getaddrinfo),
// preferring IPv4; no cache, no configuration of its own.

#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::dns {

struct HostResolver {
  // Strict literals only (inet_pton): no brackets, port, spaces or "%zone".
  static bool isIPLiteral(std::string_view text);
  static bool isIPv4Literal(std::string_view text);
  static bool isIPv6Literal(std::string_view text);
  // Nothing for an empty host; a literal unchanged; else resolveBlocking.
  static std::optional<std::string> resolveToIPLiteralSync(const std::string& host);
  // The same, the lookup on a thread of its own.
  static std::future<std::optional<std::string>> resolveToIPLiteral(const std::string& host);
  // The first IPv4 answer, else the first answer, numeric and without a zone.
  static std::optional<std::string> resolveBlocking(const std::string& host);
};

}  // namespace vindle::dns
