#pragma once

// The suggestion card of the connect dashboard without widgets: one offer at
// a time, the rule pack suggested for the user's country (guessed on the
// computer from the time zone, else the locale) unless it is installed or
// dismissed, else a feature not in use yet. Dismissals are kept in the
// application's own preferences under "dismissedSpotlightPackIDs".

#include <QObject>
#include <QString>

#include <optional>
#include <set>

#include "app_models/shield/shield_models.h"

namespace vindle::app {

class RegionSuggestionModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kDismissedKey = "dismissedSpotlightPackIDs";

  struct Offer {
    QString id;
    bool isPack = false;
    QString title;        // the short title
    QString summary;
    QString symbol;
    int ruleCount = 0;    // a pack's rules
    bool operator==(const Offer&) const = default;
  };

  RegionSuggestionModel(ShieldServices& services, Preferences& preferences, RegionSource region,
                        QObject* parent = nullptr);

  // The dismissed ids: the stored text split at commas, empty pieces dropped.
  static std::set<QString> parseDismissed(const QString& raw);

  std::optional<QString> countryCode() const;
  // The region's English name, the code when unknown, "your region" without.
  QString countryName() const;
  // Recomputed on every call from the stores.
  std::optional<Offer> offer() const;
  QString cardSubtitle(const Offer& offer) const;
  QString acceptDescription(const Offer& offer) const;

  // What to tell the person when the choice could not be stored (then
  // nothing changed).
  std::optional<QString> accept(const Offer& offer);
  void dismissForever(const QString& id);

 signals:
  void changed();

 private:
  ShieldServices& services_;
  Preferences& preferences_;
  RegionSource region_;
};

}  // namespace vindle::app
