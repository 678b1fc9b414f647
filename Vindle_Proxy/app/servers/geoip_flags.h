#pragma once

// Country flags from the GeoIP country database (the store's updated copy,
// else the packaged one). A server's host gets a flag when it is an IP
// address the database (or its built-in prefix table) places in a country;
// host names are not resolved and get none, so the screens show the flag a
// server's name carries, else the globe.
//
// The databases are opened on a thread of their own when the service is
// made, never on the interface thread; until they are open no host has a
// flag. `loaded` then runs once on the interface thread so the screens draw
// their flags again.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app_models/shell/services.h"
#include "geoip/geoip_manager.h"
#include "support/serial_queue.h"

namespace vindle::app {

class GeoIPFlags final : public FlagLookup {
 public:
  GeoIPFlags(Executor& main, geoip::GeoIPPaths paths, geoip::GeoIPManager::FileLog fileLog,
             std::function<void()> loaded);
  ~GeoIPFlags() override;
  GeoIPFlags(const GeoIPFlags&) = delete;
  GeoIPFlags& operator=(const GeoIPFlags&) = delete;

  // Interface thread only.
  std::optional<QString> flagForHost(const QString& host) const override;
  bool isLoaded() const { return shared_->manager != nullptr; }

 private:
  struct Shared {
    std::mutex mutex;
    Executor* main = nullptr;  // none once the service is gone
    // Set and read on the interface thread only.
    bool alive = true;
    std::shared_ptr<geoip::GeoIPManager> manager;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::function<void()> loaded_;
};

}  // namespace vindle::app
