#pragma once

// What the tunnel provider uses of the rest of the system, each behind a
// narrow interface: the engine, the host's network settings, the stored
// configuration, the connection-state keys and the provider-account sign-in.
// The helper wires the real ones; tests hand in fakes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "enginehost/engine_config.h"
#include "enginehost/engine_config_builder.h"
#include "model/app_configuration.h"
#include "model/proxy_server.h"
#include "network_settings.h"
#include "tunnel_network.h"
#include "support/date.h"
#include "support/uuid.h"

namespace vindle::storage {
struct ConfigEntry;
}

namespace vindle::tunnel {

// The native engine as the provider drives it. start() and reload() throw
// std::exception on failure. The packet descriptors handed to start() (one
// per TUN queue, each read by an engine of its own) are borrowed: the
// provider keeps owning them.
class TunnelEngine {
 public:
  virtual ~TunnelEngine() = default;
  virtual void start(const enginehost::EngineConfig& config, const std::vector<int>& packetFds) = 0;
  virtual bool isRunning() = 0;
  virtual void reload(const enginehost::EngineConfig& config) = 0;
  // Signals the engine to stop; never blocks on the engine's thread.
  virtual void stopForExit() = 0;
  // {"txBytes":N,"rxBytes":N,"txSpeed":D,"rxSpeed":D,"activeConnections":N}
  virtual std::string stats() = 0;
  virtual void networkChanged() = 0;
  virtual void updateIPv6Availability() = 0;
  // Takes ownership of a datagram socket for the next WireGuard connection.
  virtual void adoptWireGuardSocket(int fd) = 0;
  // Re-reads the Smart DNS settings.
  virtual void configureSmartDNS() = 0;
};

// The profile input of a start: the servers and groups of an active
// Clash-style profile (or of the configuration's own proxy groups) and the
// server their selections lead to.
struct ProfileInput {
  enginehost::EngineInput input;
  std::optional<ProxyServer> primaryServer;
};

struct ResolvedProxyGroups {
  AppConfiguration configuration;
  ProfileInput input;
};

// The stored data a start and a reload read.
class TunnelStore {
 public:
  virtual ~TunnelStore() = default;
  virtual std::optional<Uuid> activeConfigID() = 0;
  virtual std::vector<storage::ConfigEntry> configEntries() = 0;
  // The active Clash-style profile turned into engine input; nullopt when none.
  virtual std::optional<ProfileInput> activeProfileInput() = 0;
  // The configuration's own proxy groups resolved against the saved servers
  // and the stored selections; nullopt when it has none.
  virtual std::optional<ResolvedProxyGroups> resolveProxyGroups(const AppConfiguration& configuration) = 0;
  virtual std::vector<ProxyServer> servers() = 0;
  virtual std::optional<Uuid> defaultServerID() = 0;
  virtual bool ipv6Enabled() = 0;
  virtual std::string globalRoutingMode() = 0;
  virtual bool localProxyEnabled() = 0;
  virtual std::int64_t localProxyPort() = 0;
  virtual bool localProxyAllowLAN() = 0;
  // The local proxy password the start carried; it stands for the stored one
  // in every later build (the helper's user may not read the owner's file).
  virtual void setLocalProxyPassword(std::optional<std::string> password) { (void)password; }
  // EngineConfigBuilder::build with the store's environment; throws
  // EngineConfigBuilderError.
  virtual enginehost::EngineConfig buildEngineConfig(const AppConfiguration& configuration,
                                                     const std::optional<ProxyServer>& server,
                                                     const std::string& routingMode,
                                                     const std::optional<enginehost::EngineInput>& profile) = 0;
  // "vpn_connected" and "vpn_server_name", Boolean first.
  virtual void persistConnectionState(bool connected, const std::string& serverName) = 0;
  // The shared directory, for the permission repair.
  virtual std::optional<std::string> sharedDirectory() = 0;
  // Why the stored configuration must not be used (a file or folder that
  // others may write); nullopt when it is safe to read.
  virtual std::optional<std::string> unsafeConfiguration() { return std::nullopt; }
  // Why the server list (or the shared directory holding it) exists but
  // cannot be read; nullopt when it reads.
  virtual std::optional<std::string> unreadableServerList() { return std::nullopt; }
  // Why the credential file exists but cannot be read (the helper's service
  // user cannot open the owner's 0600 file); nullopt when it reads or is absent.
  virtual std::optional<std::string> unreadableCredentials() { return std::nullopt; }
};

// Connect-time sign-in of servers that come from a provider account.
struct AccountConnectResult {
  ProxyServer server;
  int socket = -1;  // 0 or more: the authenticated WireGuard socket; -1 none
};

class AccountConnector {
 public:
  virtual ~AccountConnector() = default;
  // nullopt when the server has no account id; throws when signing in fails.
  virtual std::optional<AccountConnectResult> authenticateForConnect(const ProxyServer& server, Date now) = 0;
};

// The decimal id after "astrill:" in the server's provider reference.
std::optional<std::int64_t> accountServerID(const ProxyServer& server);

// Throws for every account server: used until account sign-in is available.
class UnavailableAccountConnector final : public AccountConnector {
 public:
  std::optional<AccountConnectResult> authenticateForConnect(const ProxyServer& server, Date now) override;
};

}  // namespace vindle::tunnel
