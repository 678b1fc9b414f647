#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "dns_takeover.h"
#include "network_settings.h"
#include "route_policy.h"
#include "support/unique_fd.h"
#include "tun_device.h"
#include "tunnel_network.h"
#include "tunnel_log.h"

namespace vindle::tunnel {

enum class DnsMode {
  automatic,   // systemd-resolved when it runs and resolv.conf points at it, otherwise resolv.conf
  resolved,
  resolvConf,
  none,
};

struct NetworkPlatformOptions {
  std::filesystem::path stateDirectory = "/run/vindleproxy";
  std::filesystem::path resolvConfPath = "/etc/resolv.conf";
  DnsMode dnsMode = DnsMode::automatic;
  PolicyRoutingOptions routing;
  std::string tunNamePattern = std::string(kTunNamePattern);
  // Already opened /dev/net/tun descriptors for the device's queues (owned by
  // the platform from construction on); the node is opened at the first
  // apply for each queue beyond them.
  std::vector<int> preopenedTun;
  // Queues of the device (1 to kMaxTunQueues), each read by an engine of its own.
  int tunQueues = 1;
  // Makes the resolv.conf backend when set (a helper without root hands the
  // file to its privileged part, see dns_broker.h).
  std::function<std::unique_ptr<DnsBackend>()> resolvConfBackend;
};

inline constexpr std::string_view kStateFileName = "tunnel-state.json";

// Applies tunnel network settings to this Linux host: the TUN device with its
// addresses and MTU, policy routing (our table and rules, IPv4 and IPv6), and
// the DNS takeover. Everything it changes is recorded in a state file first, so
// that cleanupLeftovers() in a later process undoes it after a crash.
//
// apply() clears what an earlier apply installed and installs the new settings;
// reapply() installs the stored settings again (after a network path change).
// Both are serialised: one runs at a time.
class LinuxNetworkPlatform final : public TunnelNetwork {
 public:
  LinuxNetworkPlatform(NetworkPlatformOptions options, TunnelLog& log);
  ~LinuxNetworkPlatform() override;
  LinuxNetworkPlatform(const LinuxNetworkPlatform&) = delete;
  LinuxNetworkPlatform& operator=(const LinuxNetworkPlatform&) = delete;

  std::error_code prepareDevice(const TunnelNetworkSettings& settings) override;
  std::error_code apply(const TunnelNetworkSettings& settings) override;
  std::error_code reapply() override;
  // Removes rules, table and DNS takeover, closes the TUN and the state file.
  void teardown() override;
  int packetFd() const override { return tunFd(); }
  std::vector<int> packetQueueFds() const override;
  int interfaceIndex() const override { return tunIndex(); }

  // The TUN descriptor (non-blocking) for the packet pump; -1 before apply().
  int tunFd() const;
  std::string tunName() const;
  int tunIndex() const;
  bool ipv6Active() const;
  // The resolvers the host used before the takeover.
  std::vector<std::string> systemResolvers() const;
  const NetworkPlatformOptions& options() const { return options_; }

 private:
  std::error_code applyLocked(const TunnelNetworkSettings& settings, bool clearFirst);
  std::error_code prepareLocked(const TunnelNetworkSettings& settings);
  std::error_code writeState();
  std::unique_ptr<DnsBackend> makeDnsBackend();
  void teardownLocked();

  NetworkPlatformOptions options_;
  TunnelLog& log_;
  mutable std::mutex mutex_;
  UniqueFd lock_;
  TunDevice tun_;
  bool ipv6_ = false;
  std::optional<TunnelNetworkSettings> settings_;
  std::unique_ptr<DnsBackend> dns_;
  std::vector<std::string> systemResolvers_;
  bool cleanedLeftovers_ = false;
  std::vector<UniqueFd> preopenedTun_;
};

// Undoes what a crashed helper left (rules, table, DNS, TUN) from its state
// file. Refuses (EBUSY) while a live helper holds the state lock.
std::error_code cleanupLeftovers(const NetworkPlatformOptions& options, TunnelLog& log);

// Creates `path` with `mode` (and group `group` when given) when it is missing.
// An existing directory is tightened to `mode` (bits beyond it are cleared,
// never added) and given `group`; it is refused when it is a symbolic link,
// not a directory, or writable by others.
std::error_code ensureStateDirectory(const std::filesystem::path& path, mode_t mode, std::optional<gid_t> group);

}  // namespace vindle::tunnel
