#pragma once

// The report an import ends on: what the profile (or configuration file)
// holds, what was skipped and why, the reader's warnings, and the actions.

#include <QWidget>

#include "app_models/profiles/import_report_model.h"

class QVBoxLayout;

namespace vindle::app {

class ImportReportPage final : public QWidget {
  Q_OBJECT
 public:
  ImportReportPage(ImportReportModel& model, ProfileService& service, ToastCenter& toasts, QWidget* parent = nullptr);

 private:
  void rebuild();
  void openYAML();
  void addSummary(const ProfileImportReport& r);
  void addConfigEntry(const ProfileImportReport& r);
  void addGroups(const ProfileImportReport& r);
  void addNoProxies(const ProfileImportReport& r);
  void addContents(const ProfileImportReport& r);
  void addProviders(const ProfileImportReport& r);
  void addSkipped(const ProfileImportReport& r);
  void addFindings(const ProfileImportReport& r);
  void addActions();

  ImportReportModel& model_;
  ProfileService& service_;
  ToastCenter& toasts_;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
