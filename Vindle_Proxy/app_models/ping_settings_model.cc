#include "app_models/ping_settings_model.h"

#include <algorithm>
#include <cmath>

#include "support/named_value.h"

namespace vindle::app {

QString rawValue(PingMode mode) {
  switch (mode) {
    case PingMode::automatic: return QStringLiteral("auto");
    case PingMode::tcp: return QStringLiteral("tcp");
    case PingMode::icmp: return QStringLiteral("icmp");
    case PingMode::proxyHEAD: return QStringLiteral("proxyHEAD");
    case PingMode::proxyGET: return QStringLiteral("proxyGET");
  }
  return QStringLiteral("auto");
}

std::optional<PingMode> pingModeFromRaw(const QString& text) {
  return valueNamed(kAllPingModes, [](PingMode mode) { return rawValue(mode); }, text);
}

QString pingModeTitle(PingMode mode) {
  switch (mode) {
    case PingMode::automatic: return QStringLiteral("Automatic");
    case PingMode::tcp: return QStringLiteral("TCP");
    case PingMode::icmp: return QStringLiteral("ICMP");
    case PingMode::proxyHEAD: return QStringLiteral("Through Proxy");
    case PingMode::proxyGET: return QStringLiteral("Through Proxy (Full)");
  }
  return {};
}

QString pingModeSymbol(PingMode mode) {
  switch (mode) {
    case PingMode::automatic: return QStringLiteral("wand.and.stars");
    case PingMode::tcp: return QStringLiteral("arrow.left.arrow.right");
    case PingMode::icmp: return QStringLiteral("dot.radiowaves.left.and.right");
    case PingMode::proxyHEAD: return QStringLiteral("shield.lefthalf.filled");
    case PingMode::proxyGET: return QStringLiteral("arrow.down.circle");
  }
  return {};
}

QString pingModeExplanation(PingMode mode) {
  switch (mode) {
    case PingMode::automatic:
      return QStringLiteral("Matches the probe to each server's transport, including UDP-only protocols. Recommended.");
    case PingMode::tcp:
      return QStringLiteral("Plain TCP handshake to the server's port. UDP-only protocols such as Hysteria and TUIC "
                            "will show as unreachable.");
    case PingMode::icmp:
      return QStringLiteral("Classic ping. Many hosts drop ICMP entirely, so no reply does not always mean the "
                            "server is down.");
    case PingMode::proxyHEAD:
      return QStringLiteral("Makes a real request through the server and times it. Slower, but the only method that "
                            "catches a server that answers but no longer works \u2014 wrong password, expired "
                            "certificate, dead upstream.");
    case PingMode::proxyGET:
      return QStringLiteral("As above, and also downloads the reply, so it catches a server that connects but stalls "
                            "on real traffic. The most thorough and the slowest.");
  }
  return {};
}

PingMode PingSettingsModel::storedMode(const Preferences& settings) {
  auto stored = settings.string(QString::fromLatin1(kModeKey));
  return stored ? pingModeFromRaw(*stored).value_or(PingMode::automatic) : PingMode::automatic;
}

double PingSettingsModel::storedTimeout(const Preferences& settings) {
  double seconds = settings.number(QString::fromLatin1(kTimeoutKey)).value_or(kDefaultTimeout);
  if (!std::isfinite(seconds)) seconds = kDefaultTimeout;
  return std::clamp(seconds, 1.0, 10.0);
}

bool PingSettingsModel::storedAutoOnLaunch(const Preferences& settings) {
  return settings.boolean(QString::fromLatin1(kAutoOnLaunchKey)).value_or(false);
}

QString PingSettingsModel::timeoutText(double seconds) {
  if (seconds == std::round(seconds)) return QString::asprintf("%.0f s", seconds);
  return QString::asprintf("%.1f s", seconds);
}

PingSettingsModel::PingSettingsModel(Preferences& settings, QObject* parent) : QObject(parent), settings_(settings) {}

std::optional<PingMode> PingSettingsModel::selectedMode() const {
  auto stored = settings_.string(QString::fromLatin1(kModeKey));
  return stored ? pingModeFromRaw(*stored) : std::optional<PingMode>(PingMode::automatic);
}

QString PingSettingsModel::footer() const { return pingModeExplanation(selectedMode().value_or(PingMode::automatic)); }

void PingSettingsModel::setMode(PingMode mode) {
  settings_.setString(QString::fromLatin1(kModeKey), rawValue(mode));
  emit changed();
}

void PingSettingsModel::setTimeout(double seconds) {
  if (!std::isfinite(seconds)) return;
  settings_.setNumber(QString::fromLatin1(kTimeoutKey), std::clamp(std::round(seconds * 2) / 2, 1.0, 10.0));
  emit changed();
}

void PingSettingsModel::setAutoOnLaunch(bool on) {
  settings_.setBoolean(QString::fromLatin1(kAutoOnLaunchKey), on);
  emit changed();
}

}  // namespace vindle::app
