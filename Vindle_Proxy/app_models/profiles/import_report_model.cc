#include "app_models/profiles/import_report_model.h"

#include "app_models/profiles/profile_list_model.h"

#include <QPointer>

#include <cstdio>

namespace vindle::app {

ImportReportModel::ImportReportModel(ProfileImportReport report, ProfileService& service, ToastCenter& toasts,
                                     std::function<void()> onFinish, QObject* parent)
    : QObject(parent), report_(std::move(report)), service_(service), toasts_(toasts), onFinish_(std::move(onFinish)) {
  service_.addObserver(this, [this] { emit changed(); });
}

bool ImportReportModel::isAlreadyActive() const {
  if (isConfigEntry()) return false;
  auto active = service_.activeProfileID();
  return active && *active == report_.profileID;
}

QString ImportReportModel::titleLine() const { return tr("Imported \"%1\"").arg(report_.profileName); }

QString ImportReportModel::durationLine() const {
  // The C library's rounding (1.25 gives "1.2"), not Qt's own.
  char text[64];
  std::snprintf(text, sizeof text, "in %.1f s", report_.duration);
  return QString::fromLatin1(text);
}

QString ImportReportModel::primaryTitle() const {
  if (isConfigEntry() || isAlreadyActive()) return tr("Done");
  return report_.hasErrors() ? tr("Activate anyway") : tr("Activate");
}

QStringList ImportReportModel::shownSkipped(const QStringList& names) { return names.mid(0, kSkippedShown); }

std::vector<ReaderFinding> ImportReportModel::shownFindings(const std::vector<ReaderFinding>& findings) {
  return {findings.begin(), findings.begin() + std::min<std::size_t>(findings.size(), kFindingsShown)};
}

std::optional<QString> ImportReportModel::moreLine(int count, int shown) {
  if (count <= shown) return std::nullopt;
  return tr("+ %1 more").arg(count - shown);
}

QString ImportReportModel::providerValue(const ProviderState& provider) {
  if (provider.lastError) return tr("Failed");
  if (provider.count == 1) return tr("1 entry");
  return tr("%1 entries").arg(provider.count);
}

void ImportReportModel::openYAML(std::optional<int> line) {
  jumpToLine_ = line;
  showYAML_ = true;
  emit changed();
}

void ImportReportModel::yamlClosed() {
  showYAML_ = false;
  emit changed();
}

void ImportReportModel::finish() {
  if (onFinish_) onFinish_();
}

QString ImportReportModel::configEntryLine() {
  return tr("The file holds rules and no proxies, so it was stored as a configuration file. Choose it under Routing "
            "to route with its rules.");
}

void ImportReportModel::primaryAction() {
  if (isConfigEntry() || isAlreadyActive()) {
    finish();
    return;
  }
  QPointer<ImportReportModel> self(this);
  const QString name = report_.profileName;
  ToastCenter* toasts = &toasts_;
  service_.activate(report_.profileID, [self, name, toasts](ProfileChange outcome, QString) {
    // A failed activation is not told here: the store keeps its own state.
    toasts->show(profileActiveToast(name, outcome));
    if (self) self->finish();
  });
}

}  // namespace vindle::app
