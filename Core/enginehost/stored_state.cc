#include "enginehost/stored_state.h"

#include "enginehost/engine_document.h"
#include "enginehost/engine_environment.h"
#include "model/app_configuration.h"
#include "profiles/profile_store.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"

namespace vindle::enginehost {

EngineConfig buildStoredEngineConfig(storage::AppGroupStore& store, storage::ServerRepository& repository,
                                     const StoredEngineRequest& request) {
  std::optional<ProxyServer> server;
  std::optional<Uuid> id = request.serverID ? request.serverID : repository.defaultServerID();
  if (id) {
    for (auto& s : repository.servers())
      if (s.id == *id) server = std::move(s);
    if (!server && request.serverID) throw StoredServerNotFound("no stored server has the id " + id->string());
  }
  std::string mode = request.routingMode ? *request.routingMode : store.globalRoutingMode();
  StoreEngineEnvironment environment(store);
  AppConfiguration configuration;
  std::optional<EngineInput> profile = request.profile;
  if (!profile) {
    // The active profile, else the active entry's own proxy groups, with the
    // configuration they belong to.
    storage::ProfileRepository profiles(store);
    storage::ConfigRepository configs(store);
    if (auto selection = profiles::selectEngineInput(store, profiles, repository, configs)) {
      configuration = std::move(selection->configuration);
      profile = engineInputFrom(selection->input);
      if (!server && !request.serverID) server = selection->input.primaryServer;
    }
  }
  return EngineConfigBuilder::build(configuration, server, mode, profile, environment);
}

EngineInput engineInputFrom(const profiles::ProfileEngineInput& input) {
  EngineInput out;
  for (const auto& o : input.outbounds) out.outbounds.push_back({o.tag, ServerConfig(o.server)});
  out.policyGroups = input.policyGroups;
  return out;
}

std::string buildServeEngineDocument(storage::AppGroupStore& store, storage::ServerRepository& repository,
                                     std::uint16_t localProxyPort, const std::optional<EngineInput>& profile,
                                     const std::optional<Uuid>& serverID) {
  StoredEngineRequest request;
  request.profile = profile;
  request.serverID = serverID;
  EngineConfig config;
  auto id = serverID ? serverID : repository.defaultServerID();
  bool haveServer = false;
  if (id)
    for (const auto& s : repository.servers()) haveServer = haveServer || s.id == *id;
  if (!haveServer && !profile) {
    storage::ProfileRepository profiles(store);
    storage::ConfigRepository configs(store);
    if (!profiles::selectEngineInput(store, profiles, repository, configs)) request.routingMode = "Direct";
  }
  config = buildStoredEngineConfig(store, repository, request);
  config.localProxy.port = localProxyPort;
  return toJSON(config);
}

}  // namespace vindle::enginehost
