#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/unique_fd.h"

namespace vindle::storage {

// One row of the tunnel's route table as the diagnostics screen shows it.
struct RouteRow {
  std::string destination;
  std::string gateway;
  std::string interface;
  bool operator==(const RouteRow&) const = default;
};

// The kind of network in use and the local IPv4 address, for the diagnostics
// screen. The uplink is the interface of the main table's IPv4 default route
// (never loopback or our tunnel device); rtnetlink answers the routes and
// addresses, sysfs the interface kind. A netlink listener refreshes both
// values when routes, addresses or links change. Passive: it changes nothing.
class SystemInfo {
 public:
  struct Uplink {
    std::string interface;
    std::optional<std::string> ipv4;  // dotted form
  };
  static constexpr std::string_view kTunnelPrefix = "vindle";

  static SystemInfo& shared();
  SystemInfo();
  ~SystemInfo();
  SystemInfo(const SystemInfo&) = delete;
  SystemInfo& operator=(const SystemInfo&) = delete;

  // "Unknown" until the first refresh; then "Wi-Fi", "Cellular", "Ethernet" or
  // "Other", and the address or "Unavailable".
  std::string currentNetworkType() const;
  std::string currentIPAddress() const;
  void refresh();

  // Read in the calling thread's network namespace.
  static std::optional<Uplink> uplink();
  static std::optional<std::string> primaryIPAddress();
  // `sysfsNet` is normally /sys/class/net.
  static std::string networkTypeName(const std::string& interface,
                                     const std::filesystem::path& sysfsNet = "/sys/class/net");
  static std::vector<RouteRow> routeTable(std::string_view tunnelInterface = "vindle0");
  // The routes of one policy routing table as the kernel holds them (the
  // tunnel helper's own table while it runs), IPv4 then IPv6. A route
  // without a gateway reads "on-link"; a throw route (an excluded network)
  // reads "throw" and has no interface. Empty when the table is.
  static std::vector<RouteRow> policyTable(std::uint32_t table);

 private:
  void listen(int netlinkFd, int stopFd);

  mutable std::mutex lock_;
  std::string networkType_ = "Unknown";
  std::string ipAddress_ = "Unknown";
  UniqueFd stop_;
  std::thread listener_;
};

}  // namespace vindle::storage
