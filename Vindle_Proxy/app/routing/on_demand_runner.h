#pragma once

// Runs the stored on-demand rules while the program is open: when the network
// changes, and right after the rules were applied, the tunnel is started or
// stopped as the first rule for the network asks. Between those moments the
// person's own connects and disconnects stand.

#include <QObject>

#include <functional>
#include <optional>

#include "vpn/helper/tunnel_manager.h"
#include "vpn/controller/vpn_types.h"

namespace vindle::vpn {
class VPNController;
}

namespace vindle::app {

class NetworkManagerWifi;

class OnDemandRunner final : public QObject {
 public:
  struct Tunnel {
    std::function<std::optional<vpn::TunnelPreferences>()> preferences;
    std::function<vpn::VPNStatus()> status;
    std::function<void()> connect;
    std::function<void()> disconnect;
  };
  static Tunnel of(vpn::VPNController& controller);

  OnDemandRunner(NetworkManagerWifi& network, Tunnel tunnel, QObject* parent = nullptr);
  void evaluate();

 private:
  NetworkManagerWifi& network_;
  Tunnel tunnel_;
};

}  // namespace vindle::app
