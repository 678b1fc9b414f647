#pragma once

// What every resolver client shares: the host-and-port reading of "tls://" and
// "quic://" upstream texts, the options of upstream sockets, the error record
// and the one-outcome result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vindle::dns {

// An error of a client: its domain ("PlainDNSClient", "DoTClient", "DoQClient",
// "DoHClient", "PinnedHTTPSTransport", or "network" for the system's errors),
// a numeric code and the text shown to people.
struct DnsError {
  std::string domain;
  int code = 0;
  std::string message;
};

template <class T>
struct Result {
  std::optional<T> value;
  std::optional<DnsError> error;  // set exactly when value is not
  static Result success(T v) { return {std::move(v), std::nullopt}; }
  static Result failure(DnsError e) { return {std::nullopt, std::move(e)}; }
  bool ok() const { return value.has_value(); }
};

inline DnsError invalidNameError() { return {"DNSWireformat", 1, "Invalid DNS name"}; }

// Options of every upstream socket.
struct UpstreamOptions {
  // SO_MARK of each socket, so that queries leave around the tunnel (0: none;
  // setting one needs CAP_NET_ADMIN).
  std::uint32_t socketMark = 0;
  // A PEM bundle trusted instead of the system's store (private resolvers, tests).
  std::optional<std::string> caFile;
};

struct HostPort {
  std::string host;  // as written, IPv6 literal without brackets
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

// "tls://" then "dot://" (each tested once, in that order, any case); the rest
// cut before "#", "/" and "?"; "[v6]:port", "host:port", or a bare host; port
// 853 when absent or unreadable. Nothing for an empty host or an unclosed "[".
std::optional<HostPort> parseDoTUpstream(std::string_view text);
// The same with "quic://" then "doq://".
std::optional<HostPort> parseDoQUpstream(std::string_view text);

// "IP" or "IP:PORT" or "[IPv6]:PORT" for plain DNS (port 53 when absent).
std::optional<HostPort> parsePlainUpstream(std::string_view text);

}  // namespace vindle::dns
