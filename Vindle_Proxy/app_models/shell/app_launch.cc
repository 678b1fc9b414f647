#include "app_models/shell/app_launch.h"

#include "app_models/inspection/log_categories.h"

namespace vindle::app {

bool seedDefaultConfiguration(ConfigSeedStore& configs, AppLog& log) {
  if (!configs.isEmpty()) return false;
  if (!configs.addDefaultEntryAndActivate()) {
    log.write(AppLog::Level::error, log::kLifecycle,
              QStringLiteral("The default configuration could not be stored in the shared folder"));
    return false;
  }
  log.write(AppLog::Level::info, log::kLifecycle, QStringLiteral("Created default configuration"));
  return true;
}

bool isKnownVerb(const QString& verb) {
  static const QStringList verbs = {QStringLiteral("connect"), QStringLiteral("disconnect"),
                                    QStringLiteral("toggle"), QStringLiteral("routing"), QStringLiteral("show")};
  return verbs.contains(verb);
}

AppLaunch::AppLaunch(Connection& connection, IntentStore& intents, Preferences& preferences, AppLog& log,
                     QObject* parent)
    : QObject(parent), connection_(connection), intents_(intents), preferences_(preferences), log_(log) {}

bool AppLaunch::hasCompletedOnboarding(const QStringList& arguments) const {
  if (preferences_.boolean(QString::fromLatin1(kOnboardingKey)).value_or(false)) return true;
  return arguments.contains(QString::fromLatin1(kSkipOnboardingArgument));
}

void AppLaunch::handlePendingIntent() {
  auto intent = intents_.takePendingIntent();
  if (!intent) return;
  log_.write(AppLog::Level::info, log::kLifecycle,
             QStringLiteral("App: handling pending intent action=") + intent->action);
  perform(intent->action);
}

void AppLaunch::perform(const QString& verb) {
  if (verb == QLatin1String("connect")) {
    connection_.connect();
  } else if (verb == QLatin1String("disconnect")) {
    connection_.disconnect();
  } else if (verb == QLatin1String("toggle")) {
    connection_.toggle();
  } else if (verb == QLatin1String("routing")) {
    QString stored = intents_.storedRoutingMode();
    if (stored == QLatin1String("Config")) connection_.setRoutingMode(RoutingMode::config);
    else if (stored == QLatin1String("Proxy")) connection_.setRoutingMode(RoutingMode::proxy);
    else if (stored == QLatin1String("Direct")) connection_.setRoutingMode(RoutingMode::direct);
  } else if (verb == QLatin1String("show")) {
    emit showRequested();
  }
}

}  // namespace vindle::app
