#include "enginehost/stored_state.h"

#include "enginehost/engine_document.h"
#include "enginehost/engine_environment.h"
#include "profiles/profile_store.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"

namespace vindle::enginehost {

AppConfiguration fallbackConfiguration() {
  AppConfiguration configuration;
  configuration.general = GeneralSettings{};
  return configuration;
}

std::optional<storage::ConfigEntry> activeEntry(const std::optional<Uuid>& activeID,
                                                std::vector<storage::ConfigEntry> entries) {
  if (!activeID) return std::nullopt;
  for (auto& entry : entries)
    if (entry.id == *activeID) return std::move(entry);
  return std::nullopt;
}

std::optional<ProxyServer> serverWithID(const std::vector<ProxyServer>& servers, const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  for (const auto& server : servers)
    if (server.id == *id) return server;
  return std::nullopt;
}

EngineConfig buildWithStore(storage::AppGroupStore& store, const AppConfiguration& configuration,
                            const std::optional<ProxyServer>& server, std::string_view routingMode,
                            const std::optional<EngineInput>& profile,
                            const std::optional<std::string>& localProxyPassword) {
  StoreEngineEnvironment environment(store, localProxyPassword);
  return EngineConfigBuilder::build(configuration, server, routingMode, profile, environment);
}

EngineConfig buildStoredEngineConfig(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                                     storage::ServerRepository& repository, const StoredEngineRequest& request) {
  auto servers = repository.servers();
  std::optional<ProxyServer> server =
      serverWithID(servers, request.serverID ? request.serverID : repository.defaultServerID());
  if (!server && request.serverID)
    throw StoredServerNotFound("no stored server has the id " + request.serverID->string());
  auto active = configs.activeConfigID();
  auto entry = active ? configs.entry(*active) : std::nullopt;
  AppConfiguration configuration = entry ? std::move(entry->configuration) : fallbackConfiguration();
  std::string mode = request.routingMode ? *request.routingMode : store.globalRoutingMode();
  std::optional<EngineInput> profile = request.profile;
  if (!profile) {
    // The active profile with its linked entry, else the active entry's own
    // proxy groups resolved against the saved servers.
    storage::ProfileRepository profiles(store);
    if (auto selection = profiles::selectEngineInput(store, profiles, repository, configs)) {
      configuration = std::move(selection->configuration);
      profile = engineInputFrom(selection->input);
      if (!server && !request.serverID) server = selection->input.primaryServer;
    }
  }
  return buildWithStore(store, configuration, server, mode, profile);
}

EngineInput engineInputFrom(const profiles::ProfileEngineInput& input) {
  EngineInput out;
  for (const auto& o : input.outbounds) out.outbounds.push_back({o.tag, ServerConfig(o.server)});
  out.policyGroups = input.policyGroups;
  return out;
}

std::string buildServeEngineDocument(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                                     storage::ServerRepository& repository, std::uint16_t localProxyPort,
                                     const StoredEngineRequest& request) {
  EngineConfig config = buildStoredEngineConfig(store, configs, repository, request);
  config.localProxy.port = localProxyPort;
  return toJSON(config);
}

}  // namespace vindle::enginehost
