#pragma once

// The host's own network as the engine needs it while the tunnel owns the
// default path: the uplink (from the kernel's main routing table), global
// IPv6 addresses, and name resolution that bypasses the tunnel.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "enginehost/bridge_services.h"

namespace vindle::enginehost {

// Takes one queue of a multi-queue TUN device out of the kernel's flow
// steering, or puts it back; false (errno set) for a descriptor that is no
// such queue or already in that state.
bool setTunQueueAttached(int fd, bool attached);

// Names of interfaces that are never the uplink (loopback and tunnels).
bool isTunnelOrLoopbackName(std::string_view name);

// rtnetlink: the output interface of the main table's default route for the
// family (AF_INET or AF_INET6), skipping tunnels; 0 when there is none.
std::uint32_t defaultRouteInterface(int family);

class LinuxNetworkFacts final : public NetworkFacts {
 public:
  // `log` receives the probe's lines for the file log.
  explicit LinuxNetworkFacts(std::string ipv6TestServer = "ipv6.google.com",
                             std::function<void(std::string_view)> log = {});
  std::uint32_t dnsInterfaceIndex() override;
  bool hasGlobalIPv6Address() override;
  bool systemPathSupportsIPv6() override;
  int testIPv6Server() override;

 private:
  std::string ipv6TestServer_;
  std::function<void(std::string_view)> log_;
};

// getaddrinfo: first IPv4 and first IPv6 address of a name.
class SystemHostResolver final : public HostResolver {
 public:
  ResolvedAddresses resolve(const std::string& lowerName) override;
};

// What one resolver's answer says about the query with `queryId` (its first
// two bytes) for records of `type` (ns_t_a or ns_t_aaaa).
struct ResolverAnswer {
  enum class Kind { notOurs, malformed, nameMissing, failed, answered };
  Kind kind = Kind::malformed;
  std::optional<std::string> address;  // the first record of that type, as text
};
ResolverAnswer readResolverAnswer(const unsigned char* bytes, std::size_t length, const unsigned char queryId[2],
                                  int type);

// Asks the given DNS servers (saved before the tunnel took the system's DNS
// over) for A and AAAA records directly, over UDP sockets carrying the bypass
// mark so that the queries leave by the uplink instead of looping through the
// engine. Servers are tried in order; each gets `timeoutMillis`.
class UplinkDNSResolver final : public HostResolver {
 public:
  UplinkDNSResolver(std::vector<std::string> servers, std::uint32_t bypassMark, int timeoutMillis = 2000,
                    std::uint16_t port = 53);
  ResolvedAddresses resolve(const std::string& lowerName) override;
  std::vector<std::string> servers() const override { return servers_; }

 private:
  std::vector<std::string> servers_;
  std::uint32_t bypassMark_;
  int timeoutMillis_;
  std::uint16_t port_;
};

}  // namespace vindle::enginehost
