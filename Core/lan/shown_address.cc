#include "lan/shown_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>

namespace vindle::lan {

std::string defaultRouteInterface(std::string_view procNetRoute) {
  std::istringstream lines{std::string(procNetRoute)};
  std::string line;
  std::getline(lines, line);  // column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && mask == "00000000" && (flagBits & 0x1) != 0) return name;  // RTF_UP
  }
  return {};
}

std::string shownHost(const std::string& interface, const std::vector<std::pair<std::string, std::string>>& addresses) {
  if (!interface.empty()) {
    for (const auto& [name, address] : addresses) {
      if (name == interface) return address;
    }
  }
  return "127.0.0.1";
}

std::string shownHostOfThisMachine() {
  std::ifstream file("/proc/net/route");
  std::stringstream text;
  text << file.rdbuf();
  std::string interface = defaultRouteInterface(text.str());
  std::vector<std::pair<std::string, std::string>> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
      char buffer[INET_ADDRSTRLEN] = {};
      auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) addresses.emplace_back(entry->ifa_name, buffer);
    }
    ::freeifaddrs(list);
  }
  return shownHost(interface, addresses);
}

}  // namespace vindle::lan
