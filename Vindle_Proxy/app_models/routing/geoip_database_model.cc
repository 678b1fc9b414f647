#include "app_models/routing/geoip_database_model.h"

#include <QLocale>
#include <QPointer>

namespace vindle::app {

GeoIPDatabaseModel::GeoIPDatabaseModel(GeoIPDatabaseService& service, QObject* parent)
    : QObject(parent), service_(service) {
  refresh();
}

void GeoIPDatabaseModel::refresh() {
  country_ = service_.country();
  asn_ = service_.asn();
  lastUpdated_ = service_.lastUpdated();
  emit changed();
}

std::vector<GeoIPDatabaseModel::Row> GeoIPDatabaseModel::rows(const GeoIPDatabaseDescription& info) {
  using Source = GeoIPDatabaseDescription::Source;
  const QLocale locale;
  std::vector<Row> out;
  out.push_back({tr("Type"), info.type});
  out.push_back({tr("Version"), info.buildDate ? locale.toString(info.buildDate->date(), QLocale::ShortFormat)
                                               : tr("Unknown")});
  out.push_back({tr("Source"), info.source == Source::bundled   ? tr("Bundled")
                               : info.source == Source::updated ? tr("Updated")
                                                                : tr("Not loaded")});
  if (info.nodeCount >= 1) out.push_back({tr("Records"), tr("%1 nodes").arg(locale.toString(info.nodeCount))});
  if (info.fileSizeBytes >= 1) {
    out.push_back({tr("Size"), locale.formattedDataSize(info.fileSizeBytes, 1, QLocale::DataSizeSIFormat)});
  }
  return out;
}

bool GeoIPDatabaseModel::showsRevert() const {
  using Source = GeoIPDatabaseDescription::Source;
  return country_.source == Source::updated || asn_.source == Source::updated;
}

QString GeoIPDatabaseModel::status() const {
  return status_.value_or(tr("MaxMind publishes new GeoLite2 builds every Tuesday and Thursday."));
}

void GeoIPDatabaseModel::startUpdate() {
  if (updating_) return;
  updating_ = true;
  status_.reset();
  isError_ = false;
  emit changed();
  QPointer<GeoIPDatabaseModel> self(this);
  service_.update([self](GeoIPDatabaseService::Update outcome) {
    // Leaving the screen lets the installation finish; the next visit reads it.
    if (!self) return;
    if (outcome.installed) {
      self->country_ = outcome.installed->first;
      self->asn_ = outcome.installed->second;
      self->lastUpdated_ = self->service_.lastUpdated();
      self->status_ = tr("Updated successfully.");
      self->isError_ = false;
    } else {
      self->status_ = outcome.error;
      self->isError_ = true;
    }
    self->updating_ = false;
    emit self->changed();
  });
}

void GeoIPDatabaseModel::revert() {
  if (service_.revertToBundled()) {
    status_ = tr("Reverted to the bundled database.");
    isError_ = false;
  } else {
    status_ = tr("The downloaded database could not be removed; it is still in use.");
    isError_ = true;
  }
  refresh();
}

void GeoIPDatabaseModel::saveMirror(const QString& draft) {
  if (!service_.setMirror(draft)) {
    status_ = tr("The mirror address could not be saved: the settings file could not be written.");
    isError_ = true;
  }
  emit changed();
}

}  // namespace vindle::app
