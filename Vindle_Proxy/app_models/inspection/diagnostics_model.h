#pragma once

// The diagnostics screen (logging settings of the active profile, the
// machine's network facts and memory, clearing and exporting every log), the
// viewer of the shared file log "vpn.log", and the checkmark lists that pick
// one string out of a fixed list.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "app_models/inspection/data_services.h"

namespace vindle::app {

// The row that shows the checkmark: the option equal to `value` (exactly,
// letter case included), or -1.
int checkedOption(const QStringList& options, const QString& value);

class VpnLogModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTailCharacters = 10000;

  explicit VpnLogModel(VpnLogFile& file, QObject* parent = nullptr);

  // The text shown for a log: whole up to 10,000 user-perceived characters,
  // else "..." and the last 10,000.
  static QString tail(const QString& text);

  // Reads the file again (on showing and every 2 s while shown).
  void load();
  const QString& logs() const { return logs_; }
  // The text on screen: the log, or "No logs available".
  QString displayText() const;
  // Share and clear need a log.
  bool actionsEnabled() const { return !logs_.isEmpty(); }
  // Writes the export; a file brings exported(path), none does nothing.
  void share();
  // After the confirmation: deletes the file and empties the view at once.
  void clearConfirmed();

 signals:
  // Only when the text changed (the page then scrolls to the end).
  void logsChanged();
  void exported(const QString& path);

 private:
  VpnLogFile& file_;
  QString logs_;
};

class DiagnosticsModel final : public QObject {
  Q_OBJECT
 public:
  struct Services {
    DiagnosticsSettingsStore& settings;
    SystemFacts& system;
    LogStore& logs;
    VpnLogFile& file;
    std::function<QDateTime()> now;
  };
  static QStringList rollingFrequencies() {
    return {QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")};
  }
  // A stored frequency as a person reads it.
  static QString rollingFrequencyTitle(const QString& frequency);

  explicit DiagnosticsModel(Services services, QObject* parent = nullptr);

  // Reads the active profile (each time the screen shows); without an
  // active id the shown profile stays as it is.
  void loadConfig();
  const std::optional<DiagnosticsChoice>& config() const { return config_; }
  // Why the last change of the switches was not stored, until one is.
  const std::optional<QString>& saveProblem() const { return saveProblem_; }
  void setLoggingEnabled(bool enabled);
  void setRollingFrequency(const QString& frequency);

  QString address() const { return services_.system.address(); }
  QString networkType() const { return services_.system.networkType(); }
  std::vector<RouteEntry> routes() const { return services_.system.routes(); }
  // "123.45 MB" for the resident and the virtual size.
  QString residentText() const;
  QString virtualText() const;

  // Every log row (also those stamped up to an hour ahead of this clock)
  // and the file log; then "All logs have been cleared.".
  void clearAllLogs();
  // The file log with its header; exported(path), or "No logs to export.".
  void exportLogs();

  const std::optional<QString>& message() const { return message_; }
  void dismissMessage();

 signals:
  void changed();
  void exported(const QString& path);

 private:
  void store(DiagnosticsChoice choice);

  Services services_;
  std::optional<DiagnosticsChoice> config_;
  std::optional<QString> saveProblem_;
  std::optional<QString> message_;
};

}  // namespace vindle::app
