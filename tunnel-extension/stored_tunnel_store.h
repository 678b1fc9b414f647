#pragma once

#include <functional>

// The tunnel's stored data and the engine as the helper has them: the shared
// settings store and repositories, and the engine runner.

#include "tunnel_services.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::tunnel {

class StoredTunnelStore final : public TunnelStore {
 public:
  StoredTunnelStore(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                    storage::ServerRepository& servers);

  std::optional<Uuid> activeConfigID() override;
  std::vector<storage::ConfigEntry> configEntries() override;
  std::optional<ProfileInput> activeProfileInput() override;
  std::optional<ResolvedProxyGroups> resolveProxyGroups(const AppConfiguration& configuration) override;
  std::vector<ProxyServer> servers() override;
  std::optional<Uuid> defaultServerID() override;
  bool ipv6Enabled() override;
  std::string globalRoutingMode() override;
  bool localProxyEnabled() override;
  std::int64_t localProxyPort() override;
  bool localProxyAllowLAN() override;
  void setLocalProxyPassword(std::optional<std::string> password) override {
    localProxyPassword_ = std::move(password);
  }
  enginehost::EngineConfig buildEngineConfig(const AppConfiguration& configuration,
                                             const std::optional<ProxyServer>& server,
                                             const std::string& routingMode,
                                             const std::optional<enginehost::EngineInput>& profile) override;
  void persistConnectionState(bool connected, const std::string& serverName) override;
  std::optional<std::string> sharedDirectory() override;
  std::optional<std::string> unsafeConfiguration() override;
  std::optional<std::string> unreadableServerList() override;
  std::optional<std::string> unreadableCredentials() override;

 private:
  storage::AppGroupStore& store_;
  std::optional<std::string> localProxyPassword_;
  storage::ConfigRepository& configs_;
  storage::ServerRepository& servers_;
};

// The engine runner and the native core bridge of this process.
class RunnerTunnelEngine final : public TunnelEngine {
 public:
  // `systemResolvers` gives the DNS servers recorded before the tunnel took the
  // system's DNS over; the engine and the host's own lookups use them, on
  // sockets that bypass the tunnel, instead of looping through it.
  explicit RunnerTunnelEngine(std::function<std::vector<std::string>()> systemResolvers = {})
      : systemResolvers_(std::move(systemResolvers)) {}
  void start(const enginehost::EngineConfig& config, const std::vector<int>& packetFds) override;
  bool isRunning() override;
  void reload(const enginehost::EngineConfig& config) override;
  void stopForExit() override;
  std::string stats() override;
  void networkChanged() override;
  void updateIPv6Availability() override;
  void adoptWireGuardSocket(int fd) override;
  void configureSmartDNS() override;

 private:
  std::function<std::vector<std::string>()> systemResolvers_;
};

}  // namespace vindle::tunnel
