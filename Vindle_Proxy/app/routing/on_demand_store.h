#pragma once

// The on-demand settings of the active configuration entry, kept by the
// configuration repository and applied to the tunnel preferences through the
// VPN controller.

#include <functional>
#include <optional>
#include <string>

#include "app_models/routing/on_demand_model.h"

namespace vindle::storage {
class ConfigRepository;
}
namespace vindle::vpn {
class VPNController;
}

namespace vindle::app {

// The settings of the active configuration entry in the configuration
// repository; applied through the VPN controller.
class ConfigOnDemandStore final : public OnDemandStore {
 public:
  // `applied` runs after the rules reached the tunnel preferences.
  ConfigOnDemandStore(storage::ConfigRepository& configs, vpn::VPNController& controller,
                      std::function<void()> applied = {})
      : configs_(configs), controller_(controller), applied_(std::move(applied)) {}
  Loaded load() override;
  bool save(const OnDemandSettings& settings) override;
  void apply(bool enabled, const QString& interface, std::function<void(std::optional<QString>)> done) override;

 private:
  storage::ConfigRepository& configs_;
  vpn::VPNController& controller_;
  std::function<void()> applied_;
  std::optional<std::string> entryID_;  // of the entry last loaded, upper case
};

}  // namespace vindle::app
