#pragma once

// The connection controller's services on a desktop: the tunnel helper at its
// control socket with its installation, the stored tunnel preferences, the
// Astrill session, the desktop's notifications and vpn.log. The terminal verbs
// and the end-to-end tests build their controller over these parts.

#include "vpn/controller/astrill_provider_session.h"
#include "vpn/helper/helper_connection.h"
#include "vpn/helper/helper_installation.h"
#include "vpn/controller/vpn_controller.h"

namespace vindle::storage {
class KeychainStore;
}

namespace vindle::vpn {

// The stored state a controller on a desktop works over, handed in by the
// program that builds it.
struct DesktopStores {
  storage::AppGroupStore& settings;
  storage::KeychainStore& keychain;
  storage::ServerRepository& servers;
  storage::ConfigRepository& configs;
};

struct DesktopControllerParts {
  // `queue` is the controller's main queue; `activationWorker` runs the
  // helper's activation off it.
  DesktopControllerParts(const DesktopStores& stores, Executor& queue, Executor& activationWorker,
                         HelperConnectionOptions connectionOptions, HelperInstallationOptions installationOptions);

  // What a controller on `main` is built over, its rule lists refreshed by
  // `ruleSets`.
  VPNControllerServices services(RuleSetResolver& ruleSets);

  Executor& main;
  storage::AppGroupStore& store;
  storage::ServerRepository& servers;
  storage::ConfigRepository& configs;
  StoredTunnelPreferences preferences;
  HelperTunnelConnection connection;
  HelperInstallation installation;
  SystemExtensionManager extension;
  ThreadedWebClient web;
  AstrillProviderSession providerSession;
  DesktopNotificationAuthorization notifications;
  MemoryInterfaceDefaults interfaceDefaults;
  AppVPNLog log;
};

}  // namespace vindle::vpn
