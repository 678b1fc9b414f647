#pragma once

// The engine configuration of the stored state: the chosen server (or the
// default one), the routing mode and the stored switches.

#include <cstdint>
#include <optional>
#include <string>

#include "enginehost/engine_config.h"
#include "enginehost/engine_config_builder.h"
#include "support/uuid.h"

namespace vindle::storage {
class AppGroupStore;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::profiles {
struct ProfileEngineInput;
}  // namespace vindle::profiles

namespace vindle::enginehost {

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
EngineConfig buildStoredEngineConfig(storage::AppGroupStore& store, storage::ServerRepository& repository,
                                     const StoredEngineRequest& request);

// Tagged outbounds of a profile's servers, for the builder.
EngineInput engineInputFrom(const profiles::ProfileEngineInput& input);

// The engine document for serving the local proxy on `localProxyPort`: the
// server `serverID` when given, else the default server or the active profile,
// else everything DIRECT. Throws EngineConfigBuilderError, StoredServerNotFound
// or JSONEncodingError.
std::string buildServeEngineDocument(storage::AppGroupStore& store, storage::ServerRepository& repository,
                                     std::uint16_t localProxyPort, const std::optional<EngineInput>& profile = {},
                                     const std::optional<Uuid>& serverID = {});

}  // namespace vindle::enginehost
