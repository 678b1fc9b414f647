#pragma once

// What the program's shell does when the active configuration or profile
// changes under a running tunnel: it asks the helper to reload, over the
// control socket. For the end-to-end tests of the screens that save one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_models/platform/qt_scheduler.h"
#include "vpn/helper/helper_connection.h"

namespace vindle::app::testing {

class HelperReload {
 public:
  explicit HelperReload(const std::filesystem::path& controlSocket) : helper_(main_, options(controlSocket)) {}

  // Asks for a reload; once the helper answered, `reloaded` says whether it
  // went through.
  void request() {
    helper_.sendProviderMessage("reload", [this](std::optional<vpn::TunnelError> error, std::optional<std::string>) {
      reloaded = !error;
    });
  }

  // The helper's statistics reply, as the program's group prober reads it.
  void readStats(std::function<void(std::optional<std::string>)> done) {
    helper_.sendProviderMessage("stats", [done = std::move(done)](std::optional<vpn::TunnelError>,
                                                                 std::optional<std::string> reply) { done(reply); });
  }

  std::optional<bool> reloaded;

 private:
  static vpn::HelperConnectionOptions options(const std::filesystem::path& controlSocket) {
    vpn::HelperConnectionOptions options;
    options.socketPath = controlSocket;
    options.followEvents = false;
    return options;
  }

  QtMainExecutor main_;
  vpn::HelperTunnelConnection helper_;
};

}  // namespace vindle::app::testing
