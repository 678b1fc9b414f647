#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "netlink.h"
#include "path_monitor.h"

namespace vindle::tunnel {

// The host's network path as the tunnel sees it: which physical interfaces are
// usable and whether any of them reaches beyond the local network.
enum class InterfaceKind { wifi, cellular, wiredEthernet, loopback, other };
enum class PathStatus { satisfied, unsatisfied };

struct PathInterface {
  std::string name;
  int index = 0;
  InterfaceKind kind = InterfaceKind::other;
};

struct NetworkPath {
  PathStatus status = PathStatus::unsatisfied;
  std::vector<PathInterface> interfaces;  // up and with carrier, the tunnel's own left out
  // The interface of the main table's default route (the lowest metric,
  // IPv4 before IPv6); 0 without one.
  int defaultInterfaceIndex = 0;

  // The kinds that count for an interface change: wifi, cellular, wiredEthernet.
  std::set<InterfaceKind> kindSet() const;
};

std::string_view interfaceKindName(InterfaceKind kind);
std::string_view pathStatusName(PathStatus status);
// "[wifi, wiredEthernet]" in a fixed order; "[]" when empty.
std::string kindSetText(const std::set<InterfaceKind>& kinds);
// The interface names joined with ", ".
std::string interfaceNames(const NetworkPath& path);

// Classifies a link from its ARPHRD type, its rtnetlink kind ("veth", "bridge";
// empty for a plain device), its name and whether it has wireless extensions.
InterfaceKind classifyInterface(unsigned short arphrdType, std::string_view linkKind, std::string_view name,
                                bool wireless);

// Reads the current path of the calling thread's namespace. The path is
// satisfied when a main-table default route (IPv4 or IPv6) leaves through one
// of the usable interfaces. `filter.ignoredIfindex` names the TUN.
NetworkPath readNetworkPath(NetlinkSocket& socket, const NetworkChangeFilter& filter);

}  // namespace vindle::tunnel
