#pragma once

// DNS stamps ("sdns://" + base64url, the published DNS Stamps format) read
// into the server strings the smart resolver understands. DNSCrypt stamps and
// anything unreadable give nothing. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vindle::dns {

struct DNSStamp {
  enum class Transport { plain, doh, dot, doq };
  static std::string_view transportName(Transport t);  // "Plain", "DoH", "DoT", "DoQ"

  struct Decoded {
    Transport transport = Transport::plain;
    std::string serverString;
    bool operator==(const Decoded&) const = default;
  };

  static std::optional<Decoded> decode(std::string_view text);
  // A stamp's server string; any other non-blank text trimmed; else nothing.
  static std::optional<std::string> serverString(std::string_view text);

  // Exposed for tests.
  static std::pair<std::string, std::optional<std::string>> splitHostPort(std::string_view text);
  static std::string hostWithoutPort(std::string_view text);
  // (endpoint, server name) for a DoH stamp whose address is an IP literal
  // different from its host name.
  static std::optional<std::pair<std::string, std::string>> pinnedEndpoint(std::string_view address,
                                                                          std::string_view hostName);
};

}  // namespace vindle::dns
