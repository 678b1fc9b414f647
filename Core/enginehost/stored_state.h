#pragma once

// The engine configuration of the stored state, the same way for every run of
// the engine: the tunnel helper's start and reload, `vindleproxy serve` and
// `vindleproxy engine-config`. The active configuration entry (or the
// fallback configuration when none is active), the chosen server (or the
// default one), the routing mode and the stored switches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config.h"
#include "enginehost/engine_config_builder.h"
#include "model/app_configuration.h"
#include "model/proxy_server.h"
#include "storage/config_repository.h"
#include "support/uuid.h"

namespace vindle::storage {
class AppGroupStore;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::profiles {
struct ProfileEngineInput;
}  // namespace vindle::profiles

namespace vindle::enginehost {

// The configuration used when no entry is active: defaults only.
AppConfiguration fallbackConfiguration();

// The entry whose id is `activeID`; nullopt when there is none (the fallback
// configuration is then used).
std::optional<storage::ConfigEntry> activeEntry(const std::optional<Uuid>& activeID,
                                                std::vector<storage::ConfigEntry> entries);

// The server with `id` among `servers`.
std::optional<ProxyServer> serverWithID(const std::vector<ProxyServer>& servers, const std::optional<Uuid>& id);

// EngineConfigBuilder::build with the settings store's environment: the one
// build call of every engine run (the helper's start and reload included).
// `localProxyPassword`, when given, stands for the stored local proxy password.
EngineConfig buildWithStore(storage::AppGroupStore& store, const AppConfiguration& configuration,
                            const std::optional<ProxyServer>& server, std::string_view routingMode,
                            const std::optional<EngineInput>& profile,
                            const std::optional<std::string>& localProxyPassword = std::nullopt);

// Tagged outbounds of a profile's servers, for the builder.
EngineInput engineInputFrom(const profiles::ProfileEngineInput& input);

struct StoredEngineRequest {
  std::optional<Uuid> serverID;           // nullopt: the default server, if any
  std::optional<std::string> routingMode; // nullopt: the stored global routing mode
  std::optional<EngineInput> profile;     // an active Clash-style profile's servers and groups
};

class StoredServerNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws EngineConfigBuilderError, or StoredServerNotFound when `serverID`
// names no stored server.
EngineConfig buildStoredEngineConfig(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                                     storage::ServerRepository& repository, const StoredEngineRequest& request);

// The same configuration with the local proxy listening on `localProxyPort`,
// as the engine document. Throws as buildStoredEngineConfig, or
// JSONEncodingError.
std::string buildServeEngineDocument(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                                     storage::ServerRepository& repository, std::uint16_t localProxyPort,
                                     const StoredEngineRequest& request = {});

}  // namespace vindle::enginehost
