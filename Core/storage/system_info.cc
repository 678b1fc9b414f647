#include "storage/system_info.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/netlink_reader.h"
#include "support/stoppable_wait.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

struct RouteInfo {
  int oif = 0;
  std::uint32_t metric = 0;
  std::optional<std::string> prefsrc;
};

// Sends one dump request and hands every answer message to `each`; false when
// the dump failed or could not be read.
template <class F>
bool netlinkDump(std::uint16_t type, unsigned char family, F&& each) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return false;
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtgen_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  std::vector<std::uint8_t> buffer(32768);
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto answers = netlink::readAnswers({buffer.data(), static_cast<std::size_t>(n)}, 0, each);
    if (answers.end == netlink::AnswerEnd::done) return true;
    if (answers.end != netlink::AnswerEnd::more) return false;
  }
}

std::string interfaceName(int index) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(static_cast<unsigned>(index), name)) return {};
  return name;
}

bool excluded(const std::string& name, int index) {
  if (name.empty() || name.starts_with(SystemInfo::kTunnelPrefix)) return true;
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IF_NAMESIZE - 1);
  if (s.valid() && ::ioctl(s.get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK)) return true;
  (void)index;
  return false;
}

std::string readFirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<SystemInfo::Uplink> SystemInfo::uplink() {
  std::optional<RouteInfo> best;
  netlinkDump(RTM_GETROUTE, AF_INET, [&](const netlink::Message& m) {
    auto route = netlink::readRoute(m);
    if (m.type() != RTM_NEWROUTE || !route) return;
    const rtmsg& rt = route->header;
    if (rt.rtm_family != AF_INET || rt.rtm_dst_len != 0 || rt.rtm_type != RTN_UNICAST) return;
    RouteInfo info;
    info.oif = static_cast<int>(route->outputInterface);
    info.metric = route->priority;
    if (auto source = netlink::addressText(AF_INET, route->preferredSource); !source.empty()) info.prefsrc = source;
    if (route->table != RT_TABLE_MAIN || info.oif == 0) return;
    if (excluded(interfaceName(info.oif), info.oif)) return;
    if (!best || info.metric < best->metric) best = info;
  });
  if (!best) return std::nullopt;
  Uplink result;
  result.interface = interfaceName(best->oif);
  result.ipv4 = best->prefsrc;
  if (!result.ipv4) {
    netlinkDump(RTM_GETADDR, AF_INET, [&](const netlink::Message& m) {
      auto address = netlink::readAddress(m);
      if (result.ipv4 || m.type() != RTM_NEWADDR || !address) return;
      if (address->header.ifa_family != AF_INET || static_cast<int>(address->header.ifa_index) != best->oif) return;
      auto text = netlink::addressText(AF_INET, address->local.empty() ? address->address : address->local);
      if (!text.empty()) result.ipv4 = text;
    });
  }
  return result;
}

std::optional<std::string> SystemInfo::primaryIPAddress() {
  auto up = uplink();
  return up ? up->ipv4 : std::nullopt;
}

std::string SystemInfo::networkTypeName(const std::string& interface, const fs::path& sysfsNet) {
  if (interface.empty() || interface.find('/') != std::string::npos) return "Other";
  fs::path device = sysfsNet / interface;
  std::error_code error;
  if (fs::exists(device / "wireless", error) || fs::exists(device / "phy80211", error)) return "Wi-Fi";
  std::ifstream uevent(device / "uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line == "DEVTYPE=wwan") return "Cellular";
  }
  if (interface.starts_with(kTunnelPrefix)) return "Other";
  if (readFirstLine(device / "type") == std::to_string(ARPHRD_ETHER)) return "Ethernet";
  return "Other";
}

std::vector<RouteRow> SystemInfo::routeTable(std::string_view tunnelInterface) {
  std::vector<RouteRow> rows = {{"0.0.0.0/0", "198.18.0.1", std::string(tunnelInterface)},
                                {"198.18.0.0/15", "on-link", std::string(tunnelInterface)}};
  auto up = uplink();
  if (up && up->ipv4) {
    std::string address = *up->ipv4;
    rows.push_back({address.substr(0, address.rfind('.')) + ".0/24", "on-link", up->interface});
  }
  return rows;
}

std::vector<RouteRow> SystemInfo::policyTable(std::uint32_t table) {
  std::vector<RouteRow> rows;
  for (unsigned char family : {static_cast<unsigned char>(AF_INET), static_cast<unsigned char>(AF_INET6)}) {
    netlinkDump(RTM_GETROUTE, family, [&](const netlink::Message& m) {
      auto route = netlink::readRoute(m);
      if (m.type() != RTM_NEWROUTE || !route) return;
      if (route->header.rtm_family != family || route->table != table) return;
      RouteRow row;
      row.destination = netlink::addressText(family, route->destination);
      if (row.destination.empty()) row.destination = family == AF_INET ? "0.0.0.0" : "::";
      row.destination += "/" + std::to_string(route->header.rtm_dst_len);
      if (route->header.rtm_type == RTN_THROW) {
        row.gateway = "throw";
      } else {
        row.gateway = netlink::addressText(family, route->gateway);
        if (row.gateway.empty()) row.gateway = "on-link";
      }
      int oif = static_cast<int>(route->outputInterface);
      if (oif != 0) row.interface = interfaceName(oif);
      rows.push_back(std::move(row));
    });
  }
  return rows;
}

// -- the shared instance ------------------------------------------------------------

SystemInfo& SystemInfo::shared() {
  static SystemInfo* info = new SystemInfo();
  return *info;
}

SystemInfo::SystemInfo() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  int stop = ::eventfd(0, EFD_CLOEXEC);
  refresh();
  if (!fd.valid() || stop < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    if (stop >= 0) ::close(stop);
    return;
  }
  stop_.reset(stop);
  int netlink = fd.release();
  listener_ = std::thread([this, netlink, stop] { listen(netlink, stop); });
}

SystemInfo::~SystemInfo() {
  if (listener_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
    listener_.join();
  }
}

void SystemInfo::listen(int netlinkFd, int stopFd) {
  UniqueFd owned(netlinkFd);
  char buffer[8192];
  while (waitReadableUnlessStopped(netlinkFd, stopFd)) {
    while (::recv(netlinkFd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    refresh();
  }
}

void SystemInfo::refresh() {
  auto up = uplink();
  std::string type = up ? networkTypeName(up->interface) : "Other";
  std::string address = up && up->ipv4 ? *up->ipv4 : "Unavailable";
  std::lock_guard guard(lock_);
  networkType_ = type;
  ipAddress_ = address;
}

std::string SystemInfo::currentNetworkType() const {
  std::lock_guard guard(lock_);
  return networkType_;
}

std::string SystemInfo::currentIPAddress() const {
  std::lock_guard guard(lock_);
  return ipAddress_;
}

}  // namespace vindle::storage
