#include "route_policy.h"

#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/pkt_sched.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <tuple>
#include <utility>

namespace vindle::tunnel {

namespace {

void addPlanned(std::vector<PlannedRoute>& list, const PlannedRoute& route) {
  for (auto& existing : list) {
    if (existing.destination.text() == route.destination.text()) {
      // An exclusion wins over an inclusion of the same network.
      existing.throwRoute = existing.throwRoute || route.throwRoute;
      return;
    }
  }
  list.push_back(route);
}

bool ignorable(const std::error_code& error) {
  return error.value() == ENOENT || error.value() == ESRCH || error.value() == EADDRNOTAVAIL;
}

}  // namespace

RoutingPlan buildRoutingPlan(const TunnelNetworkSettings& settings, bool withIPv6, TunnelLog& log) {
  RoutingPlan plan;
  plan.withIPv6 = withIPv6 && settings.ipv6Settings.has_value();
  auto skipped = [&](const std::string& text) {
    log.log("Tunnel: route " + text + " cannot be installed, skipped", TunnelLogLevel::warning);
  };
  if (settings.ipv4Settings) {
    for (const auto& [list, isThrow] : {std::pair{&settings.ipv4Settings->includedRoutes, false},
                                        std::pair{&settings.ipv4Settings->excludedRoutes, true}}) {
      for (const auto& route : *list) {
        IPPrefix prefix;
        if (!parsePrefix(route.destination, route.prefixLength(), true, prefix) || prefix.family != AF_INET) {
          skipped(route.destination);
          continue;
        }
        addPlanned(plan.ipv4, {prefix, isThrow});
      }
    }
  }
  if (plan.withIPv6) {
    for (const auto& [list, isThrow] : {std::pair{&settings.ipv6Settings->includedRoutes, false},
                                        std::pair{&settings.ipv6Settings->excludedRoutes, true}}) {
      for (const auto& route : *list) {
        IPPrefix prefix;
        if (!parsePrefix(route.destination, route.prefixLength, true, prefix) || prefix.family != AF_INET6) {
          skipped(route.destination);
          continue;
        }
        addPlanned(plan.ipv6, {prefix, isThrow});
      }
    }
  }
  return plan;
}

std::error_code setNoQueueDiscipline(NetlinkSocket& socket, int ifindex) {
  NetlinkMessage message(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE);
  auto& info = message.familyHeader<tcmsg>();
  info.tcm_family = AF_UNSPEC;
  info.tcm_ifindex = ifindex;
  info.tcm_parent = TC_H_ROOT;
  info.tcm_handle = 0;
  message.addString(TCA_KIND, "noqueue");
  return socket.request(message);
}

std::error_code setLinkUp(NetlinkSocket& socket, int ifindex, int mtu) {
  NetlinkMessage message(RTM_NEWLINK, 0);
  auto& info = message.familyHeader<ifinfomsg>();
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = ifindex;
  info.ifi_flags = IFF_UP;
  info.ifi_change = IFF_UP;
  if (mtu > 0) message.addU32(IFLA_MTU, static_cast<std::uint32_t>(mtu));
  return socket.request(message);
}

std::error_code deleteLink(NetlinkSocket& socket, int ifindex) {
  NetlinkMessage message(RTM_DELLINK, 0);
  auto& info = message.familyHeader<ifinfomsg>();
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = ifindex;
  return socket.request(message);
}

std::error_code addAddress(NetlinkSocket& socket, int ifindex, const IPPrefix& address, bool noDAD) {
  NetlinkMessage message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
  auto& info = message.familyHeader<ifaddrmsg>();
  info.ifa_family = static_cast<unsigned char>(address.family);
  info.ifa_prefixlen = static_cast<unsigned char>(address.prefixLength);
  info.ifa_scope = RT_SCOPE_UNIVERSE;
  info.ifa_index = static_cast<unsigned>(ifindex);
  if (noDAD) info.ifa_flags = IFA_F_NODAD;
  message.addAttribute(IFA_LOCAL, address.bytes, address.size());
  message.addAttribute(IFA_ADDRESS, address.bytes, address.size());
  if (noDAD) message.addU32(IFA_FLAGS, IFA_F_NODAD);
  return socket.request(message);
}

namespace {

std::error_code addRoute(NetlinkSocket& socket, const PlannedRoute& route, int ifindex, std::uint32_t table) {
  NetlinkMessage message(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE);
  auto& info = message.familyHeader<rtmsg>();
  info.rtm_family = static_cast<unsigned char>(route.destination.family);
  info.rtm_dst_len = static_cast<unsigned char>(route.destination.prefixLength);
  info.rtm_table = RT_TABLE_UNSPEC;
  info.rtm_protocol = RTPROT_STATIC;
  info.rtm_scope = route.throwRoute ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  info.rtm_type = route.throwRoute ? RTN_THROW : RTN_UNICAST;
  message.addU32(RTA_TABLE, table);
  if (route.destination.prefixLength > 0) {
    message.addAttribute(RTA_DST, route.destination.bytes, route.destination.size());
  }
  if (!route.throwRoute) message.addU32(RTA_OIF, static_cast<std::uint32_t>(ifindex));
  return socket.request(message);
}

NetlinkMessage ruleMessage(std::uint16_t type, int family, std::uint32_t priority) {
  NetlinkMessage message(type, type == RTM_NEWRULE ? NLM_F_CREATE | NLM_F_EXCL : 0);
  auto& rule = message.familyHeader<fib_rule_hdr>();
  rule.family = static_cast<std::uint8_t>(family);
  rule.action = FR_ACT_TO_TBL;
  message.addU32(FRA_PRIORITY, priority);
  return message;
}

std::error_code addRules(NetlinkSocket& socket, int family, const PolicyRoutingOptions& options) {
  {
    auto message = ruleMessage(RTM_NEWRULE, family, options.rulePriority);
    message.familyHeader<fib_rule_hdr>().table = RT_TABLE_MAIN;
    message.addU32(FRA_FWMARK, options.bypassMark);
    message.addU32(FRA_FWMASK, 0xFFFFFFFFu);
    if (auto error = socket.request(message); error && error.value() != EEXIST) return error;
  }
  {
    auto message = ruleMessage(RTM_NEWRULE, family, options.rulePriority + 1);
    message.familyHeader<fib_rule_hdr>().table = RT_TABLE_MAIN;
    message.addU32(FRA_SUPPRESS_PREFIXLEN, 0);
    if (auto error = socket.request(message); error && error.value() != EEXIST) return error;
  }
  {
    // Marked packets never take this rule: when the main table has no route
    // for them (no uplink, no default route) they must fail there instead of
    // entering the tunnel, whose engine would send them out marked again.
    auto message = ruleMessage(RTM_NEWRULE, family, options.rulePriority + 2);
    message.familyHeader<fib_rule_hdr>().table = RT_TABLE_UNSPEC;
    message.familyHeader<fib_rule_hdr>().flags |= FIB_RULE_INVERT;
    message.addU32(FRA_FWMARK, options.bypassMark);
    message.addU32(FRA_FWMASK, 0xFFFFFFFFu);
    message.addU32(FRA_TABLE, options.table);
    if (auto error = socket.request(message); error && error.value() != EEXIST) return error;
  }
  return {};
}

// Deletes every rule at our priorities (there may be duplicates after a crash).
std::error_code deleteRules(NetlinkSocket& socket, int family, const PolicyRoutingOptions& options) {
  std::error_code first;
  for (std::uint32_t priority = options.rulePriority; priority <= options.rulePriority + 2; ++priority) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      auto message = ruleMessage(RTM_DELRULE, family, priority);
      auto error = socket.request(message);
      if (!error) continue;
      if (!ignorable(error) && !first) first = error;
      break;
    }
  }
  return first;
}

std::error_code flushTable(NetlinkSocket& socket, int family, std::uint32_t table) {
  struct Doomed {
    std::vector<std::uint8_t> message;
  };
  std::vector<Doomed> doomed;
  NetlinkMessage query(RTM_GETROUTE, 0);
  query.familyHeader<rtmsg>().rtm_family = static_cast<unsigned char>(family);
  auto error = socket.dump(query, [&](const netlink::Message& message) {
    auto route = netlink::readRoute(message);
    if (message.type() != RTM_NEWROUTE || !route || route->table != table) return;
    doomed.push_back({std::vector<std::uint8_t>(message.bytes().begin(), message.bytes().end())});
  });
  if (error) return error;
  std::error_code first;
  for (auto& entry : doomed) {
    // Send the dumped route back as a delete request: every attribute identifies it.
    auto original = netlink::Message::at(reinterpret_cast<const nlmsghdr*>(entry.message.data()));
    NetlinkMessage message(RTM_DELROUTE, 0);
    message.familyHeader<rtmsg>() = *original->familyHeader<rtmsg>();
    for (const auto& attribute : original->attributes<rtmsg>()) {
      if (attribute.type == RTA_TABLE || attribute.type == RTA_DST || attribute.type == RTA_OIF ||
          attribute.type == RTA_PRIORITY) {
        message.addAttribute(attribute.type, attribute.payload.data(), attribute.payload.size());
      }
    }
    auto deleted = socket.request(message);
    if (deleted && !ignorable(deleted) && !first) first = deleted;
  }
  return first;
}

}  // namespace

std::error_code installRoutingPlan(NetlinkSocket& socket, const RoutingPlan& plan, int ifindex,
                                   const PolicyRoutingOptions& options) {
  for (const auto& [routes, family, wanted] :
       {std::tuple{&plan.ipv4, AF_INET, true}, std::tuple{&plan.ipv6, AF_INET6, plan.withIPv6}}) {
    if (!wanted) continue;
    for (const auto& route : *routes) {
      if (auto error = addRoute(socket, route, ifindex, options.table)) return error;
    }
    if (auto error = addRules(socket, family, options)) return error;
  }
  return {};
}

std::error_code removePolicyRouting(NetlinkSocket& socket, const PolicyRoutingOptions& options) {
  std::error_code first;
  for (int family : {AF_INET, AF_INET6}) {
    auto error = deleteRules(socket, family, options);
    if (error && error.value() != EAFNOSUPPORT && !first) first = error;
    error = flushTable(socket, family, options.table);
    if (error && error.value() != EAFNOSUPPORT && !first) first = error;
  }
  return first;
}

bool hostHasIPv6() {
  std::ifstream disabled("/proc/sys/net/ipv6/conf/all/disable_ipv6");
  if (!disabled) return false;
  int value = 0;
  disabled >> value;
  return value == 0;
}

}  // namespace vindle::tunnel
