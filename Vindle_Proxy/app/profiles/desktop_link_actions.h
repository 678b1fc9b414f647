#pragma once

// What the command links run: the connectivity test and the helper's removal.

#include <QString>

#include <functional>
#include <optional>

#include "app_models/profiles/url_router_model.h"

namespace vindle::app {

// The connectivity test through the VPN controller (handed in as a
// function), and the helper's removal through pkexec and the terminal
// program, as the permissions center installs it.
class DesktopLinkActions final : public LinkActions {
 public:
  using ConnectivityTest = std::function<void(std::function<void(bool, QString)>)>;
  // `program`: the terminal program; empty for the one beside this program.
  DesktopLinkActions(ConnectivityTest test, QString program = QString());

  void runConnectivityTest(std::function<void(bool, QString)> done) override;
  void uninstallHelper(std::function<void(std::optional<QString>)> done) override;

 private:
  ConnectivityTest test_;
  QString program_;
};

}  // namespace vindle::app
