#include "app_models/servers/ping_settings_model.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "support/named_value.h"

namespace vindle::app {

namespace {

struct PingModeText {
  PingMode mode;
  std::string_view raw;  // the stored word
  const char* title;
  const char* symbol;
  const char* explanation;
};

constexpr PingModeText kPingModeTexts[] = {
    {PingMode::automatic, "auto", "Automatic", "wand.and.stars",
     "Matches the probe to each server's transport, including UDP-only protocols. Recommended."},
    {PingMode::tcp, "tcp", "TCP", "arrow.left.arrow.right",
     "Plain TCP handshake to the server's port. UDP-only protocols such as Hysteria and TUIC will show as "
     "unreachable."},
    {PingMode::icmp, "icmp", "ICMP", "dot.radiowaves.left.and.right",
     "Classic ping. Many hosts drop ICMP entirely, so no reply does not always mean the server is down."},
    {PingMode::proxyHEAD, "proxyHEAD", "Through Proxy", "shield.lefthalf.filled",
     "Makes a real request through the server and times it. Slower, but the only method that catches a server that "
     "answers but no longer works \u2014 wrong password, expired certificate, dead upstream."},
    {PingMode::proxyGET, "proxyGET", "Through Proxy (Full)", "arrow.down.circle",
     "As above, and also downloads the reply, so it catches a server that connects but stalls on real traffic. The "
     "most thorough and the slowest."},
};

// An unknown mode is stored as "auto" and has no texts.
const PingModeText& pingModeText(PingMode mode) {
  static constexpr PingModeText kUnknown{PingMode::automatic, "auto", nullptr, nullptr, nullptr};
  return rowWith(kPingModeTexts, &PingModeText::mode, mode, kUnknown);
}

}  // namespace

QString rawValue(PingMode mode) { return QString::fromUtf8(pingModeText(mode).raw); }

std::optional<PingMode> pingModeFromRaw(const QString& text) {
  return valueNamed(kAllPingModes, [](PingMode mode) { return rawValue(mode); }, text);
}

QString pingModeTitle(PingMode mode) { return QString::fromUtf8(pingModeText(mode).title); }

QString pingModeSymbol(PingMode mode) { return QString::fromUtf8(pingModeText(mode).symbol); }

QString pingModeExplanation(PingMode mode) { return QString::fromUtf8(pingModeText(mode).explanation); }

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
