#pragma once

// The GeoIP database screen's service over the lookup service's files and
// the updater, with the mirror and the time of the last update in the
// settings store. An update runs on a worker with its own lookup service;
// the screen's copy reopens the files when it is done.

#include <memory>

#include "app_models/routing/geoip_database_model.h"

namespace vindle::geoip {
class GeoIPManager;
struct GeoIPDatabaseInfo;
}
namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::app {

// What the screens show of one database file, from the lookup service's
// description of it.
GeoIPDatabaseDescription describeGeoIPDatabase(const geoip::GeoIPDatabaseInfo& info);

class StoreGeoIPDatabases final : public GeoIPDatabaseService {
 public:
  explicit StoreGeoIPDatabases(storage::AppGroupStore& store);
  ~StoreGeoIPDatabases() override;
  GeoIPDatabaseDescription country() const override;
  GeoIPDatabaseDescription asn() const override;
  std::optional<QDateTime> lastUpdated() const override;
  QString mirror() const override;
  QString defaultMirror() const override;
  bool hasCustomMirror() const override;
  bool setMirror(const QString& url) override;
  void update(std::function<void(Update)> done) override;
  bool revertToBundled() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vindle::app
