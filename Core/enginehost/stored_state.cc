#include "enginehost/stored_state.h"

#include "enginehost/engine_document.h"
#include "enginehost/engine_environment.h"
#include "model/app_configuration.h"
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
  // Profiles are not stored yet: the default configuration stands in for the active one.
  return EngineConfigBuilder::build(AppConfiguration{}, server, mode, request.profile, environment);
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
  if (!haveServer && !profile) request.routingMode = "Direct";
  config = buildStoredEngineConfig(store, repository, request);
  config.localProxy.port = localProxyPort;
  return toJSON(config);
}

}  // namespace vindle::enginehost
