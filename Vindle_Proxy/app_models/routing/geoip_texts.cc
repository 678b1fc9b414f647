#include "app_models/routing/geoip_texts.h"

#include <QCoreApplication>

#include "app_models/shell/transport_texts.h"

namespace vindle::app {

namespace {

struct GeoIPTexts {
  Q_DECLARE_TR_FUNCTIONS(GeoIPTexts)
};

QString geoIPText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString geoIPUpdateErrorText(const geoip::UpdateError& error) {
  using K = geoip::UpdateErrorKind;
  switch (error.kind) {
    case K::downloadFailed: return GeoIPTexts::tr("Failed to download %1: %2").arg(geoIPText(error.file), transportText(error.reason));
    case K::notAValidMMDB:
      return GeoIPTexts::tr("The downloaded file (%1) is not a valid MMDB database.").arg(geoIPText(error.file));
    case K::unexpectedDatabaseType:
      return GeoIPTexts::tr("Downloaded database type mismatch (expected %1, got %2).")
          .arg(geoIPText(error.expected), geoIPText(error.actual));
    case K::writeFailed: return GeoIPTexts::tr("Could not save %1.").arg(geoIPText(error.file));
    case K::badURL: break;
    case K::noContainer: return GeoIPTexts::tr("Shared storage is unavailable. Check the App Group entitlement.");
    case K::insecureMirror: return GeoIPTexts::tr("The mirror URL must use https.");
  }
  return GeoIPTexts::tr("The mirror URL is invalid.");
}

}  // namespace vindle::app
