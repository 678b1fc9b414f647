#pragma once

// The connection controller's services on a desktop: the tunnel helper at its
// control socket with its installation, the stored tunnel preferences, the
// Astrill session, the desktop's notifications and vpn.log. The terminal verbs
// and the end-to-end tests build their controller over these parts.

#include "vpn/astrill_provider_session.h"
#include "vpn/helper_connection.h"
#include "vpn/helper_installation.h"
#include "vpn/vpn_controller.h"

namespace vindle::vpn {

struct DesktopControllerParts {
  // `queue` is the controller's main queue; `activationWorker` runs the
  // helper's activation off it.
  DesktopControllerParts(Executor& queue, Executor& activationWorker, HelperConnectionOptions connectionOptions,
                         HelperInstallationOptions installationOptions);

  // What a controller on `main` is built over, its rule lists refreshed by
  // `ruleSets`.
  VPNControllerServices services(RuleSetResolver& ruleSets);

  Executor& main;
  storage::AppGroupStore& store;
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
