#include "app/routing/on_demand_runner.h"

#include "app/platform/network_manager_wifi.h"
#include "vpn/controller/on_demand_rules.h"
#include "vpn/controller/vpn_controller.h"

namespace vindle::app {

OnDemandRunner::Tunnel OnDemandRunner::of(vpn::VPNController& controller) {
  return {[&controller] { return controller.manager(); }, [&controller] { return controller.connectionStatus(); },
          [&controller] { controller.connect(); }, [&controller] { controller.disconnect(); }};
}

OnDemandRunner::OnDemandRunner(NetworkManagerWifi& network, Tunnel tunnel, QObject* parent)
    : QObject(parent), network_(network), tunnel_(std::move(tunnel)) {
  connect(&network_, &NetworkManagerWifi::conditionChanged, this, &OnDemandRunner::evaluate);
}

void OnDemandRunner::evaluate() {
  const auto preferences = tunnel_.preferences();
  if (!preferences) return;
  const auto status = tunnel_.status();
  switch (vpn::onDemandAction(*preferences, network_.condition())) {
    case vpn::OnDemandAction::none: return;
    case vpn::OnDemandAction::connect:
      if (status == vpn::VPNStatus::disconnected || status == vpn::VPNStatus::invalid) tunnel_.connect();
      return;
    case vpn::OnDemandAction::disconnect:
      if (status == vpn::VPNStatus::connected || status == vpn::VPNStatus::connecting ||
          status == vpn::VPNStatus::reasserting) {
        tunnel_.disconnect();
      }
      return;
  }
}

}  // namespace vindle::app
