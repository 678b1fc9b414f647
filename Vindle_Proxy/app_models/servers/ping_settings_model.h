#pragma once

// How the server list measures latency: the probe method, how long a probe
// waits, and whether every server is measured when the list first opens.
// The screen writes the three settings; the server list reads them through
// the static readers each time it measures.

#include <QObject>
#include <QString>

#include <array>
#include <optional>

#include "app_models/shell/services.h"

namespace vindle::app {

enum class PingMode { automatic, tcp, icmp, proxyHEAD, proxyGET };
inline constexpr std::array<PingMode, 5> kAllPingModes = {PingMode::automatic, PingMode::tcp, PingMode::icmp,
                                                          PingMode::proxyHEAD, PingMode::proxyGET};

QString rawValue(PingMode mode);
// Exact, case-sensitive match of a raw value.
std::optional<PingMode> pingModeFromRaw(const QString& text);
QString pingModeTitle(PingMode mode);
QString pingModeSymbol(PingMode mode);
QString pingModeExplanation(PingMode mode);

class PingSettingsModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kModeKey = "ping.mode";
  static constexpr const char* kTimeoutKey = "ping.timeoutSeconds";
  static constexpr const char* kAutoOnLaunchKey = "ping.autoOnLaunch";
  static constexpr double kDefaultTimeout = 3;

  // The stored mode; automatic when absent or not a raw value.
  static PingMode storedMode(const Preferences& settings);
  // Seconds, limited to 1...10; 3 when absent or not a number.
  static double storedTimeout(const Preferences& settings);
  static bool storedAutoOnLaunch(const Preferences& settings);
  // "3 s", "2.5 s".
  static QString timeoutText(double seconds);

  explicit PingSettingsModel(Preferences& settings, QObject* parent = nullptr);

  // The stored raw value names a mode (else no picker row is marked).
  std::optional<PingMode> selectedMode() const;
  // The explanation under the picker: the selected mode's, else automatic's.
  QString footer() const;
  double timeout() const { return storedTimeout(settings_); }
  bool autoOnLaunch() const { return storedAutoOnLaunch(settings_); }

  void setMode(PingMode mode);
  // Rounded to the slider's half-second steps within 1...10.
  void setTimeout(double seconds);
  void setAutoOnLaunch(bool on);

 signals:
  void changed();

 private:
  Preferences& settings_;
};

}  // namespace vindle::app
