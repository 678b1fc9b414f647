#pragma once

// The import report: what an import brought in, the proxies kept but not
// usable and the reader's findings (each list cut off with a "+ N more"
// line), the YAML viewer opened at a finding's line, and activation.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/profiles/profile_service.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

class ImportReportModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSkippedShown = 12;
  static constexpr int kFindingsShown = 30;

  ImportReportModel(ProfileImportReport report, ProfileService& service, ToastCenter& toasts,
                    std::function<void()> onFinish, QObject* parent = nullptr);

  const ProfileImportReport& report() const { return report_; }
  bool isAlreadyActive() const;
  QString titleLine() const;     // Imported "name"
  QString durationLine() const;  // in 1.2 s
  QString primaryTitle() const;  // "Done", "Activate" or "Activate anyway"
  bool showsRowDone() const { return !isConfigEntry() && !isAlreadyActive(); }
  // A rules-only ".conf" file became a configuration entry: the page tells
  // so, counts its rules and groups, and only finishes (there is no profile
  // to activate or document to view).
  bool isConfigEntry() const { return report_.configEntryID.has_value(); }
  bool showsViewYAML() const { return !isConfigEntry(); }
  // Where the entry went and how it is used.
  static QString configEntryLine();
  // The import is stored and in use, but the active routing profile could
  // not follow it: what the page tells above the rest.
  std::optional<QString> routingProblem() const { return report_.routingProblem; }

  // The first names or findings shown, and the "+ N more" line when cut.
  static QStringList shownSkipped(const QStringList& names);
  static std::vector<ReaderFinding> shownFindings(const std::vector<ReaderFinding>& findings);
  static std::optional<QString> moreLine(int count, int shown);
  // A provider's row value: "Failed", or its count and " entries".
  static QString providerValue(const ProviderState& provider);

  bool showYAML() const { return showYAML_; }
  std::optional<int> jumpToLine() const { return jumpToLine_; }
  void viewYAML() { openYAML(std::nullopt); }
  void openFinding(const ReaderFinding& finding) { openYAML(finding.line); }
  void yamlClosed();

  // The primary button: "Done" finishes; otherwise activation, a toast
  // "<name> is active" whatever its outcome, then finish.
  void primaryAction();
  void finish();

 signals:
  void changed();

 private:
  void openYAML(std::optional<int> line);

  ProfileImportReport report_;
  ProfileService& service_;
  ToastCenter& toasts_;
  std::function<void()> onFinish_;
  bool showYAML_ = false;
  std::optional<int> jumpToLine_;
};

}  // namespace vindle::app
