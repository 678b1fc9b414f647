#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "netlink.h"
#include "network_settings.h"
#include "tunnel_log.h"

namespace vindle::tunnel {

// The mark the engine sets (SO_MARK) on every socket it opens toward the real
// network; rules send marked packets to the main table so they never loop back
// into the tunnel.
inline constexpr std::uint32_t kBypassMark = 0x5650;
// Our own routing table and the first of our three rule priorities.
inline constexpr std::uint32_t kRouteTable = 5650;
inline constexpr std::uint32_t kRulePriority = 5650;

struct PolicyRoutingOptions {
  std::uint32_t table = kRouteTable;
  std::uint32_t rulePriority = kRulePriority;  // uses rulePriority .. rulePriority + 2
  std::uint32_t bypassMark = kBypassMark;
};

struct PlannedRoute {
  IPPrefix destination;   // host bits cleared
  bool throwRoute = false;  // excluded: lookup falls through to the main table
  bool operator==(const PlannedRoute& other) const {
    return destination.text() == other.destination.text() && throwRoute == other.throwRoute;
  }
};

// What the settings become on Linux. For each family in use:
//   priority P     fwmark <mark> lookup main             (the engine's own sockets)
//   priority P + 1 lookup main suppress_prefixlength 0   (more specific LAN routes stay local)
//   priority P + 2 not fwmark <mark> lookup <table>      (everything else)
// and <table> holds the included routes via the TUN and a throw route for every
// excluded network. A throw wins over an included route of the same prefix.
struct RoutingPlan {
  std::vector<PlannedRoute> ipv4;
  std::vector<PlannedRoute> ipv6;
  bool withIPv6 = true;
};

RoutingPlan buildRoutingPlan(const TunnelNetworkSettings& settings, bool withIPv6, TunnelLog& log);

// Link and address set-up of the TUN.
// Gives the link the "noqueue" root discipline (before it goes up). A TUN
// device never stops its queues (a full queue drops in the device), so a
// queueing discipline in front only costs: with long queues, bringing the
// link up made one ring per band and queue (tens of milliseconds of the start).
std::error_code setNoQueueDiscipline(NetlinkSocket& socket, int ifindex);
std::error_code setLinkUp(NetlinkSocket& socket, int ifindex, int mtu);
std::error_code addAddress(NetlinkSocket& socket, int ifindex, const IPPrefix& address, bool noDAD);
std::error_code deleteLink(NetlinkSocket& socket, int ifindex);

// Installs the table and the rules (replacing what is there); `ifindex` is the TUN.
std::error_code installRoutingPlan(NetlinkSocket& socket, const RoutingPlan& plan, int ifindex,
                                   const PolicyRoutingOptions& options);
// Removes our rules and empties our table for both families. Missing entries are
// not errors; the first real failure is returned after trying everything.
std::error_code removePolicyRouting(NetlinkSocket& socket, const PolicyRoutingOptions& options);

// True when the host has IPv6 (the kernel has it and it is not disabled).
bool hostHasIPv6();

}  // namespace vindle::tunnel
