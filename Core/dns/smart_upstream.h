#pragma once

// One upstream of the smart resolver: its transport and the client behind
// it, as the resolver uses it. `parseSmartUpstream` reads the server strings
// people configure: "https://" or "h3://" (DoH), "tls://" or "dot://" (DoT),
// "quic://" or "doq://" (DoQ), or a bare IP literal (plain DNS on port 53).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dns/dns_presets.h"
#include "dns/dns_socket.h"
#include "dns/dns_wireformat.h"

namespace vindle::dns {

// The transport of an upstream, named by dnsSchemeName.
using UpstreamKind = DNSScheme;

// What the resolver asks of an upstream. Completions run on the resolver's
// work thread (the io_context the client was made on).
class UpstreamClient {
 public:
  using Addresses = std::vector<std::string>;
  virtual ~UpstreamClient() = default;
  virtual void resolve(const std::string& name, std::uint16_t type, std::function<void(Result<Addresses>)> done) = 0;
  virtual void lookupECHConfig(const std::string& name, std::function<void(Result<std::optional<Bytes>>)> done) = 0;
  // The answer to a raw query, or nothing; never called for plain upstreams.
  virtual void forwardQuery(const Bytes& query, std::function<void(std::optional<Bytes>)> done) = 0;
  // Opens one connection to warm the path; the outcome is not used.
  virtual void probe() = 0;
};

struct SmartUpstream {
  UpstreamKind kind = UpstreamKind::plain;
  std::shared_ptr<UpstreamClient> client;
};

struct SmartUpstreamOptions {
  UpstreamOptions upstream;
  // Port of plain upstreams (53; tests use another).
  std::uint16_t plainPort = 53;
  std::chrono::milliseconds forwardTimeout{5000};
};

// Nothing for an invalid server string (see above; stamps are converted by
// the caller first) or a client that cannot be made (an unreadable trust
// store); `why` then says which.
std::optional<SmartUpstream> parseSmartUpstream(asio::io_context& io, std::string_view server,
                                                const SmartUpstreamOptions& options, std::string* why = nullptr);
// The transport a server string names when it is valid, without making a client.
std::optional<UpstreamKind> smartUpstreamKind(std::string_view server);

}  // namespace vindle::dns
