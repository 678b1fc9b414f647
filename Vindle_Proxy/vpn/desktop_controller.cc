#include "vpn/desktop_controller.h"

#include <utility>

#include "storage/config_repository.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"

namespace vindle::vpn {

DesktopControllerParts::DesktopControllerParts(Executor& queue, Executor& activationWorker,
                                               HelperConnectionOptions connectionOptions,
                                               HelperInstallationOptions installationOptions)
    : main(queue),
      store(storage::AppGroupStore::shared()),
      preferences(store),
      connection(queue, std::move(connectionOptions)),
      installation(std::move(installationOptions)),
      extension(queue, activationWorker, installation),
      providerSession(store, storage::KeychainStore::shared(), storage::ServerRepository::shared()) {}

VPNControllerServices DesktopControllerParts::services(RuleSetResolver& ruleSets) {
  return VPNControllerServices{main, systemClock(), store, storage::ServerRepository::shared(),
                               storage::ConfigRepository::shared(), preferences, connection, extension, ruleSets,
                               web, providerSession, notifications, interfaceDefaults, log};
}

}  // namespace vindle::vpn
