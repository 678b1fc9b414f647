#include "app/routing/geoip_database_service.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "app_models/routing/geoip_texts.h"
#include "geoip/geoip_manager.h"
#include "geoip/geoip_updater.h"
#include "storage/settings_store.h"

namespace vindle::app {

namespace {

class StoreUpdaterSettings final : public geoip::UpdaterSettings {
 public:
  explicit StoreUpdaterSettings(storage::AppGroupStore& store) : store_(store) {}
  std::optional<std::string> mirrorBaseURL() const override { return store_.geoIPMirrorBaseURL(); }
  bool setMirrorBaseURL(const std::optional<std::string>& url) override { return store_.setGeoIPMirrorBaseURL(url); }
  std::optional<double> lastUpdated() const override { return store_.geoIPLastUpdated(); }
  bool setLastUpdated(std::optional<double> v) override { return store_.setGeoIPLastUpdated(v); }

 private:
  storage::AppGroupStore& store_;
};

}  // namespace

GeoIPDatabaseDescription describeGeoIPDatabase(const geoip::GeoIPDatabaseInfo& info) {
  GeoIPDatabaseDescription out;
  out.type = QString::fromStdString(info.databaseType);
  if (info.buildDate) out.buildDate = QDateTime::fromSecsSinceEpoch(*info.buildDate);
  out.nodeCount = info.nodeCount;
  out.fileSizeBytes = info.fileSizeBytes;
  switch (info.source) {
    case geoip::GeoIPDatabaseSource::bundled: out.source = GeoIPDatabaseDescription::Source::bundled; break;
    case geoip::GeoIPDatabaseSource::updated: out.source = GeoIPDatabaseDescription::Source::updated; break;
    case geoip::GeoIPDatabaseSource::missing: out.source = GeoIPDatabaseDescription::Source::missing; break;
  }
  return out;
}

struct StoreGeoIPDatabases::State {
  explicit State(storage::AppGroupStore& s) : store(s), settings(s), manager(geoip::defaultGeoIPPaths()) {}
  storage::AppGroupStore& store;
  StoreUpdaterSettings settings;
  geoip::GeoIPManager manager;  // interface thread only
  geoip::GeoIPUpdater updater{manager, settings, geoip::GeoIPUpdaterOptions::fromEnvironment()};
};

StoreGeoIPDatabases::StoreGeoIPDatabases(storage::AppGroupStore& store) : state_(std::make_shared<State>(store)) {}
StoreGeoIPDatabases::~StoreGeoIPDatabases() = default;

GeoIPDatabaseDescription StoreGeoIPDatabases::country() const { return describeGeoIPDatabase(state_->manager.countryDatabaseInfo()); }
GeoIPDatabaseDescription StoreGeoIPDatabases::asn() const { return describeGeoIPDatabase(state_->manager.asnDatabaseInfo()); }

std::optional<QDateTime> StoreGeoIPDatabases::lastUpdated() const {
  auto seconds = state_->updater.lastUpdated();
  if (!seconds) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(*seconds * 1000.0));
}

QString StoreGeoIPDatabases::mirror() const { return QString::fromStdString(state_->updater.mirrorBaseURL()); }
QString StoreGeoIPDatabases::defaultMirror() const {
  return QString::fromUtf8(geoip::GeoIPUpdater::kDefaultMirrorBaseURL.data(),
                           qsizetype(geoip::GeoIPUpdater::kDefaultMirrorBaseURL.size()));
}
bool StoreGeoIPDatabases::hasCustomMirror() const { return state_->updater.hasCustomMirror(); }
bool StoreGeoIPDatabases::setMirror(const QString& url) { return state_->updater.setMirrorBaseURL(url.toStdString()); }

void StoreGeoIPDatabases::update(std::function<void(Update)> done) {
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  std::shared_ptr<State> state = state_;
  QThreadPool::globalInstance()->start([state, done = std::move(done), app]() mutable {
    // The worker's own lookup service and updater: the download, checks and
    // installation of both files happen here.
    geoip::GeoIPManager manager(state->manager.paths());
    StoreUpdaterSettings settings(state->store);
    // The same trust and size settings as the terminal program's update.
    geoip::GeoIPUpdater updater(manager, settings, geoip::GeoIPUpdaterOptions::fromEnvironment());
    const geoip::UpdateResult result = updater.update();
    Update outcome;
    if (result.infos) outcome.installed = std::make_pair(describeGeoIPDatabase(result.infos->first), describeGeoIPDatabase(result.infos->second));
    else if (result.error) outcome.error = geoIPUpdateErrorText(*result.error);
    if (!app) return;
    QMetaObject::invokeMethod(
        app.data(),
        [state, done = std::move(done), outcome] {
          state->manager.reload();
          done(outcome);
        },
        Qt::QueuedConnection);
  });
}

bool StoreGeoIPDatabases::revertToBundled() { return state_->updater.revertToBundled(); }

}  // namespace vindle::app
