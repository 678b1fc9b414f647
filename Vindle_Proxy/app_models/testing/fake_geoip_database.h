#pragma once

// The GeoIP databases and their updater in memory for the screen's tests
// and the gallery: the shipped copies, an update held until the test answers
// it (installing both databases or neither), the mirror trimmed and
// forgotten when empty or the default.

#include <deque>
#include <functional>
#include <utility>

#include "app_models/routing/geoip_database_model.h"

namespace vindle::app::testing {

class FakeGeoIPDatabases final : public GeoIPDatabaseService {
 public:
  static constexpr const char* kDefaultMirror = "https://mirror.example/geoip";

  static GeoIPDatabaseDescription shipped(const QString& type) {
    return {type, QDateTime(QDate(2026, 1, 6), QTime(0, 0)), 1'234'567, 9'800'000,
            GeoIPDatabaseDescription::Source::bundled};
  }

  GeoIPDatabaseDescription countryValue = shipped(QStringLiteral("GeoLite2-Country"));
  GeoIPDatabaseDescription asnValue = shipped(QStringLiteral("GeoLite2-ASN"));
  std::optional<QDateTime> updated;
  std::optional<QString> customMirror;
  std::deque<std::function<void(Update)>> pending;

  GeoIPDatabaseDescription country() const override { return countryValue; }
  GeoIPDatabaseDescription asn() const override { return asnValue; }
  std::optional<QDateTime> lastUpdated() const override { return updated; }
  QString mirror() const override { return customMirror.value_or(defaultMirror()); }
  QString defaultMirror() const override { return QString::fromLatin1(kDefaultMirror); }
  bool hasCustomMirror() const override { return customMirror.has_value(); }
  bool setMirror(const QString& url) override {
    if (mirrorRefused) return false;
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed == defaultMirror()) customMirror.reset();
    else customMirror = trimmed;
    return true;
  }
  bool mirrorRefused = false;  // the settings file refuses the mirror
  void update(std::function<void(Update)> done) override { pending.push_back(std::move(done)); }
  bool revertRefused = false;  // a downloaded file that cannot be removed
  bool revertToBundled() override {
    if (revertRefused) return false;
    countryValue = shipped(QStringLiteral("GeoLite2-Country"));
    asnValue = shipped(QStringLiteral("GeoLite2-ASN"));
    updated.reset();
    return true;
  }

  // Answers the waiting update: both new builds installed, or the error.
  void answer(const std::optional<QString>& error = std::nullopt) {
    auto done = std::move(pending.front());
    pending.pop_front();
    Update outcome;
    if (error) {
      outcome.error = *error;
    } else {
      for (auto* info : {&countryValue, &asnValue}) {
        info->buildDate = QDateTime(QDate(2026, 3, 10), QTime(0, 0));
        info->source = GeoIPDatabaseDescription::Source::updated;
      }
      updated = QDateTime(QDate(2026, 3, 12), QTime(9, 30));
      outcome.installed = std::make_pair(countryValue, asnValue);
    }
    done(std::move(outcome));
  }
};

}  // namespace vindle::app::testing
