#pragma once

// The words for a failed GeoIP database update: Core reports a kind with the
// file and the reason; the GeoIP screen shows this text.

#include <QString>

#include "geoip/geoip_updater.h"

namespace vindle::app {

QString geoIPUpdateErrorText(const geoip::UpdateError& error);

}  // namespace vindle::app
