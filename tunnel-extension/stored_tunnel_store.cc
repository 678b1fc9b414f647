#include "stored_tunnel_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "enginehost/engine_runner.h"
#include "enginehost/host_network.h"
#include "enginehost/native_core_bridge.h"
#include "vindlecore/vindlecore.h"
#include "enginehost/stored_state.h"
#include "profiles/profile_activation.h"
#include "profiles/profile_store.h"
#include "storage/profile_repository.h"
#include "route_policy.h"
#include "vindlecore/vindlecore.h"
#include "storage/config_repository.h"
#include "storage/defaults_suite.h"
#include "storage/file_logger.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/system_log.h"

namespace vindle::tunnel {

StoredTunnelStore::StoredTunnelStore(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                                     storage::ServerRepository& servers)
    : store_(store), configs_(configs), servers_(servers) {}

std::optional<ProfileInput> StoredTunnelStore::activeProfileInput() {
  storage::ProfileRepository profiles(store_);
  auto resolved = profiles::ProfileSecrets::loadActive(profiles);
  if (!resolved) return std::nullopt;
  auto input = profiles::ClashProfileActivator::engineInput(*resolved);
  return ProfileInput{enginehost::engineInputFrom(input), input.primaryServer};
}

std::optional<ResolvedProxyGroups> StoredTunnelStore::resolveProxyGroups(const AppConfiguration& configuration) {
  auto resolution = profiles::ConfProxyGroupResolver::resolve(configuration, servers_.servers(),
                                                              servers_.subscriptions(),
                                                              store_.apiPolicyGroupSelections());
  if (!resolution) return std::nullopt;
  return ResolvedProxyGroups{std::move(resolution->configuration),
                             ProfileInput{enginehost::engineInputFrom(resolution->input), std::nullopt}};
}

std::optional<Uuid> StoredTunnelStore::activeConfigID() { return configs_.activeConfigID(); }
// The start looks for the active entry alone: only it is read, however
// many entries (a large inactive profile's among them) are stored.
std::vector<storage::ConfigEntry> StoredTunnelStore::configEntries() {
  auto active = configs_.activeConfigID();
  if (!active) return {};
  auto entry = configs_.entry(*active);
  if (!entry) return {};
  return {std::move(*entry)};
}
std::vector<ProxyServer> StoredTunnelStore::servers() { return servers_.servers(); }
std::optional<Uuid> StoredTunnelStore::defaultServerID() { return servers_.defaultServerID(); }
bool StoredTunnelStore::ipv6Enabled() { return store_.tunnelIPv6Enabled(); }
std::string StoredTunnelStore::globalRoutingMode() { return store_.globalRoutingMode(); }
bool StoredTunnelStore::localProxyEnabled() { return store_.localProxyEnabled(); }
std::int64_t StoredTunnelStore::localProxyPort() { return store_.localProxyPort(); }
bool StoredTunnelStore::localProxyAllowLAN() { return store_.tunnelLocalProxyAllowLAN(); }

enginehost::EngineConfig StoredTunnelStore::buildEngineConfig(const AppConfiguration& configuration,
                                                              const std::optional<ProxyServer>& server,
                                                              const std::string& routingMode,
                                                              const std::optional<enginehost::EngineInput>& profile) {
  return enginehost::buildWithStore(store_, configuration, server, routingMode, profile, localProxyPassword_);
}

void StoredTunnelStore::persistConnectionState(bool connected, const std::string& serverName) {
  auto* defaults = store_.defaults();
  if (!defaults) return;
  // One write of the suite's file for both: the start's "connected" waits
  // for it.
  const bool written = defaults->update([&](storage::PlistDict& stored) {
    stored["vpn_connected"] = storage::PlistValue(connected);
    stored["vpn_server_name"] = storage::PlistValue(serverName);
  });
  if (!written) {
    storage::FileLogger::shared().log(std::string("Tunnel: the connection state (") +
                                          (connected ? "connected" : "disconnected") + ") could not be written to " +
                                          defaults->file().string(),
                                      "ERROR");
  }
}

std::optional<std::string> StoredTunnelStore::sharedDirectory() {
  auto directory = store_.storeDirectory();
  if (!directory) return std::nullopt;
  return directory->string();
}

static std::optional<std::string> unsafeItem(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  // A link has no mode of its own, and the stores never follow one.
  if (S_ISLNK(info.st_mode)) return std::nullopt;
  if (info.st_mode & S_IWOTH) return path.string() + " is writable by others";
  return std::nullopt;
}

std::optional<std::string> StoredTunnelStore::unsafeConfiguration() {
  // The helper acts on what these files say: nobody outside the owner and the
  // helper's group may have written them.
  auto directory = store_.storeDirectory();
  if (directory) {
    if (auto reason = unsafeItem(*directory)) return reason;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*directory, error))
      if (auto reason = unsafeItem(entry.path())) return reason;
  }
  if (auto* defaults = store_.defaults())
    if (auto reason = unsafeItem(defaults->file())) return reason;
  return std::nullopt;
}

// Why `path` exists but this process cannot open it for reading.
static std::optional<std::string> unreadable(const std::filesystem::path& path, bool directory) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0));
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT) return std::nullopt;
  return path.string() + ": " + std::strerror(errno);
}

std::optional<std::string> StoredTunnelStore::unreadableServerList() {
  auto directory = store_.storeDirectory();
  if (!directory) return "no shared directory";
  if (auto why = unreadable(*directory, true)) return why;
  auto file = store_.fileURL(storage::ServerRepository::kServersKey);
  if (!file) return std::nullopt;
  return unreadable(*file, false);
}

std::optional<std::string> StoredTunnelStore::unreadableCredentials() {
  auto directory = store_.storeDirectory();
  if (!directory) return std::nullopt;
  if (auto why = unreadable(*directory, true)) return why;
  return unreadable(*directory / "credentials.plist", false);
}

void RunnerTunnelEngine::start(const enginehost::EngineConfig& config, const std::vector<int>& packetFds) {
  std::vector<std::string> resolvers = systemResolvers_ ? systemResolvers_() : std::vector<std::string>{};
  if (!resolvers.empty()) {
    // The bridge hands the list to each engine it starts.
    enginehost::NativeCoreBridge::shared().setSystemResolver(
        std::make_shared<enginehost::UplinkDNSResolver>(resolvers, kBypassMark));
  }
  enginehost::EngineRunner::shared().start(config, std::vector<std::int32_t>(packetFds.begin(), packetFds.end()));
}

bool RunnerTunnelEngine::isRunning() { return enginehost::EngineRunner::shared().isRunning(); }

void RunnerTunnelEngine::reload(const enginehost::EngineConfig& config) {
  enginehost::EngineRunner::shared().reload(config);
}

void RunnerTunnelEngine::stopForExit() { enginehost::EngineRunner::shared().stopForExit(); }

std::string RunnerTunnelEngine::stats() { return enginehost::EngineRunner::shared().stats(); }

void RunnerTunnelEngine::networkChanged() { enginehost::NativeCoreBridge::shared().networkChanged(); }

void RunnerTunnelEngine::updateIPv6Availability() {
  enginehost::NativeCoreBridge::shared().updateIPv6Availability();
}

void RunnerTunnelEngine::adoptWireGuardSocket(int fd) {
  // The next engine's WireGuard dial uses this socket (marked to bypass the tunnel).
  enginehost::vindleCoreEngineLibrary().adoptWireGuardSocket(fd);
}

void RunnerTunnelEngine::configureSmartDNS() {
  // The helper has no Smart DNS resolver of its own yet: the engine answers
  // with the servers of its configuration, which a "reload" refreshes.
}

}  // namespace vindle::tunnel
