#include "app_models/inspection/diagnostics_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace vindle::app {

int checkedOption(const QStringList& options, const QString& value) {
  return int(options.indexOf(value, 0));
}

// -- the file log viewer --------------------------------------------------------------

VpnLogModel::VpnLogModel(VpnLogFile& file, QObject* parent) : QObject(parent), file_(file) {}

QString VpnLogModel::tail(const QString& text) {
  // Count user-perceived characters from the end; stop once past the limit.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toEnd();
  int count = 0;
  qsizetype start = text.size();
  while (count < kTailCharacters) {
    const qsizetype previous = finder.toPreviousBoundary();
    if (previous < 0) return text;  // the whole text fits
    start = previous;
    ++count;
  }
  if (start == 0) return text;
  return QStringLiteral("...") + text.mid(start);
}

void VpnLogModel::load() {
  QPointer<VpnLogModel> self(this);
  file_.read([self](QString text) {
    if (!self) return;
    QString shown = tail(text);
    if (shown == self->logs_) return;
    self->logs_ = std::move(shown);
    emit self->logsChanged();
  });
}

QString VpnLogModel::displayText() const { return logs_.isEmpty() ? tr("No logs available") : logs_; }

void VpnLogModel::share() {
  QPointer<VpnLogModel> self(this);
  file_.exportDiagnostics([self](std::optional<QString> path) {
    if (self && path) emit self->exported(*path);
  });
}

void VpnLogModel::clearConfirmed() {
  file_.clear();
  if (logs_.isEmpty()) return;
  logs_.clear();
  emit logsChanged();
}

// -- diagnostics ----------------------------------------------------------------------

DiagnosticsModel::DiagnosticsModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

void DiagnosticsModel::loadConfig() {
  config_ = services_.settings.activeProfile();
  emit changed();
}

void DiagnosticsModel::store(DiagnosticsChoice choice) {
  if (!services_.settings.save(choice)) {
    // The switches keep what is stored.
    saveProblem_ = tr("Couldn't save the logging settings. Nothing was changed.");
    emit changed();
    return;
  }
  saveProblem_.reset();
  config_ = std::move(choice);
  emit changed();
}

void DiagnosticsModel::setLoggingEnabled(bool enabled) {
  if (!config_) return;
  DiagnosticsChoice copy = *config_;
  copy.enabled = enabled;
  store(std::move(copy));
}

void DiagnosticsModel::setRollingFrequency(const QString& frequency) {
  if (!config_) return;
  DiagnosticsChoice copy = *config_;
  copy.rollingFrequency = frequency;
  store(std::move(copy));
}

QString DiagnosticsModel::residentText() const {
  return QString::asprintf("%.2f MB", services_.system.memory().residentMiB);
}

QString DiagnosticsModel::virtualText() const {
  return QString::asprintf("%.2f MB", services_.system.memory().virtualMiB);
}

void DiagnosticsModel::clearAllLogs() {
  if (!services_.logs.deleteOlderThan(services_.now().addSecs(3600))) {
    message_ = tr("The connection log could not be cleared; no log was changed.");
    emit changed();
    return;
  }
  services_.file.clear();
  message_ = tr("All logs have been cleared.");
  emit changed();
}

void DiagnosticsModel::exportLogs() {
  QPointer<DiagnosticsModel> self(this);
  services_.file.exportDiagnostics([self](std::optional<QString> path) {
    if (!self) return;
    if (path) {
      emit self->exported(*path);
      return;
    }
    self->message_ = tr("No logs to export.");
    emit self->changed();
  });
}

QString DiagnosticsModel::rollingFrequencyTitle(const QString& frequency) {
  if (frequency == QLatin1String("Daily")) return tr("Daily");
  if (frequency == QLatin1String("Weekly")) return tr("Weekly");
  if (frequency == QLatin1String("Monthly")) return tr("Monthly");
  return frequency;
}

void DiagnosticsModel::dismissMessage() {
  if (resetChanged(message_)) emit changed();
}

}  // namespace vindle::app
