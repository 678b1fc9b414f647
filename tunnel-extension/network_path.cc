#include "network_path.h"

#include <net/if_arp.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <limits>
#include <linux/if.h>

#include "support/named_value.h"

namespace vindle::tunnel {

std::set<InterfaceKind> NetworkPath::kindSet() const {
  std::set<InterfaceKind> kinds;
  for (const auto& interface : interfaces) {
    if (interface.kind == InterfaceKind::wifi || interface.kind == InterfaceKind::cellular ||
        interface.kind == InterfaceKind::wiredEthernet) {
      kinds.insert(interface.kind);
    }
  }
  return kinds;
}

constexpr std::array<std::string_view, 5> kInterfaceKindNames{"wifi", "cellular", "wiredEthernet", "loopback", "other"};

std::string_view interfaceKindName(InterfaceKind kind) { return nameAt(kInterfaceKindNames, kind); }

std::string_view pathStatusName(PathStatus status) {
  return status == PathStatus::satisfied ? "satisfied" : "unsatisfied";
}

std::string kindSetText(const std::set<InterfaceKind>& kinds) {
  std::string text = "[";
  bool first = true;
  for (auto kind : kinds) {
    if (!first) text += ", ";
    first = false;
    text += interfaceKindName(kind);
  }
  return text + "]";
}

std::string interfaceNames(const NetworkPath& path) {
  std::string text;
  for (size_t i = 0; i < path.interfaces.size(); ++i) {
    if (i) text += ", ";
    text += path.interfaces[i].name;
  }
  return text;
}

InterfaceKind classifyInterface(unsigned short arphrdType, std::string_view linkKind, std::string_view name,
                                bool wireless) {
  if (arphrdType == ARPHRD_LOOPBACK) return InterfaceKind::loopback;
  if (wireless) return InterfaceKind::wifi;
  // Mobile broadband devices are named ww* by systemd and the kernel.
  if (name.starts_with("ww") || linkKind == "rmnet") return InterfaceKind::cellular;
  if (arphrdType != ARPHRD_ETHER) return InterfaceKind::other;
  // A container's uplink is a veth; vlan, bond and macvlan sit on wired links.
  if (linkKind.empty() || linkKind == "veth" || linkKind == "vlan" || linkKind == "bond" || linkKind == "macvlan" ||
      linkKind == "ipvlan") {
    return InterfaceKind::wiredEthernet;
  }
  return InterfaceKind::other;
}

namespace {

bool hasWirelessDirectory(const std::string& name) {
  struct stat info {};
  return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &info) == 0 ||
         ::stat(("/sys/class/net/" + name + "/phy80211").c_str(), &info) == 0;
}

}  // namespace

NetworkPath readNetworkPath(NetlinkSocket& socket, const NetworkChangeFilter& filter) {
  NetworkPath path;
  NetlinkMessage links(RTM_GETLINK, 0);
  links.familyHeader<ifinfomsg>().ifi_family = AF_UNSPEC;
  (void)socket.dump(links, [&](const netlink::Message& message) {
    auto info = message.familyHeader<ifinfomsg>();
    if (message.type() != RTM_NEWLINK || !info) return;
    if (info->ifi_index == filter.ignoredIfindex) return;
    if (!(info->ifi_flags & IFF_UP) || !(info->ifi_flags & IFF_LOWER_UP)) return;
    std::string name;
    std::string kind;
    auto attributes = message.attributes<ifinfomsg>();
    if (auto attribute = attributes.find(IFLA_IFNAME)) name = attribute->text();
    if (auto linkInfo = attributes.find(IFLA_LINKINFO)) {
      if (auto attribute = linkInfo->nested().find(IFLA_INFO_KIND)) kind = attribute->text();
    }
    path.interfaces.push_back(
        {name, info->ifi_index, classifyInterface(info->ifi_type, kind, name, hasWirelessDirectory(name))});
  });

  for (int family : {AF_INET, AF_INET6}) {
    NetlinkMessage routes(RTM_GETROUTE, 0);
    routes.familyHeader<rtmsg>().rtm_family = static_cast<unsigned char>(family);
    // The default route of the lowest metric, IPv4 first: the one the
    // engine binds its proxy sockets to.
    std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
    (void)socket.dump(routes, [&](const netlink::Message& message) {
      auto route = netlink::readRoute(message);
      if (message.type() != RTM_NEWROUTE || !route) return;
      if (route->header.rtm_dst_len != 0 || route->header.rtm_type != RTN_UNICAST) return;
      if (route->table != RT_TABLE_MAIN) return;
      for (const auto& interface : path.interfaces) {
        if (static_cast<std::uint32_t>(interface.index) == route->outputInterface &&
            interface.kind != InterfaceKind::loopback) {
          path.status = PathStatus::satisfied;
          if (route->priority < bestMetric) {
            bestMetric = route->priority;
            path.defaultInterfaceIndex = interface.index;
          }
        }
      }
    });
    if (path.defaultInterfaceIndex != 0) break;
  }
  return path;
}

}  // namespace vindle::tunnel
