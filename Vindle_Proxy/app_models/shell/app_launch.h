#pragma once

// Start-up work of the application object that does not need widgets: the
// first-launch configuration seed, onboarding state, and the actions that the
// terminal verbs and shortcuts leave behind (each carried out once).

#include <QObject>
#include <QString>
#include <QStringList>

#include "app_models/shell/services.h"

namespace vindle::app {

// Creates the "Default" configuration when the repository holds none.
// Returns whether it did; a store that refuses it is logged as an error.
bool seedDefaultConfiguration(ConfigSeedStore& configs, AppLog& log);

// A verb the running application accepts from the terminal program or a
// second start: "connect", "disconnect", "toggle", "routing", "show".
bool isKnownVerb(const QString& verb);

class AppLaunch final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kOnboardingKey = "hasCompletedOnboarding";
  static constexpr const char* kSkipOnboardingArgument = "-uitest-skip-onboarding";

  AppLaunch(Connection& connection, IntentStore& intents, Preferences& preferences, AppLog& log,
            QObject* parent = nullptr);

  bool hasCompletedOnboarding(const QStringList& arguments) const;

  // Takes the stored action, if any, and carries it out.
  void handlePendingIntent();
  // Carries out one verb received from another process ("show" raises the
  // main window through showRequested()).
  void perform(const QString& verb);

 signals:
  void showRequested();

 private:
  Connection& connection_;
  IntentStore& intents_;
  Preferences& preferences_;
  AppLog& log_;
};

}  // namespace vindle::app
