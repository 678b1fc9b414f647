#include "vpn/desktop/desktop_controller.h"

#include <utility>

namespace vindle::vpn {

DesktopControllerParts::DesktopControllerParts(const DesktopStores& stores, Executor& queue,
                                               Executor& activationWorker, HelperConnectionOptions connectionOptions,
                                               HelperInstallationOptions installationOptions)
    : main(queue),
      store(stores.settings),
      servers(stores.servers),
      configs(stores.configs),
      preferences(store),
      connection(queue, std::move(connectionOptions)),
      installation(std::move(installationOptions)),
      extension(queue, activationWorker, installation),
      providerSession(store, stores.keychain, servers) {}

VPNControllerServices DesktopControllerParts::services(RuleSetResolver& ruleSets) {
  return VPNControllerServices{main, systemClock(), store, servers, configs, preferences, connection, extension,
                               ruleSets, web, providerSession, notifications, interfaceDefaults, log};
}

}  // namespace vindle::vpn
