#pragma once

// The tunnel options over the shared settings store's typed keys.

#include "app_models/routing/tunnel_options_model.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::app {

class StoreTunnelOptions final : public TunnelOptionsStore {
 public:
  explicit StoreTunnelOptions(storage::AppGroupStore& store) : store_(store) {}
  bool value(TunnelSwitch key) const override;
  bool setValue(TunnelSwitch key, bool on) override;
  qint64 port() const override;
  bool setPort(qint64 port) override;

 private:
  storage::AppGroupStore& store_;
};

}  // namespace vindle::app
