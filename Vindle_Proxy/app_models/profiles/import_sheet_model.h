#pragma once

// The profile import sheet: a subscription link, the clipboard, pasted text,
// a QR picture, a file or a new empty configuration, all ending in one import
// through the profile store; its stage and progress while it runs; the
// report after it succeeded, the error with Retry and Clear after it failed.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app_models/profiles/profile_service.h"

namespace vindle::app {

class ImportSheetModel final : public QObject {
  Q_OBJECT
 public:
  ImportSheetModel(ProfileService& service, QString prefilledLink = {},
                   std::function<void(const ProfileImportReport&)> onImported = {}, QObject* parent = nullptr);

  // An install link of the "clash", "stash", "vindle", "vazededazevo" or
  // "sub" scheme (any case) gives the URL of its first "url" query item;
  // every other text is returned unchanged.
  static QString normalizedLink(const QString& text);
  // The stage line and the bar's value; "Working…" and 0 with no stage.
  static QString stageText(const std::optional<ImportProgress>& stage);
  static double progressFraction(const std::optional<ImportProgress>& stage);
  // The accessible label of the progress: the stage line, or "Importing".
  static QString progressLabel(const std::optional<ImportProgress>& stage);
  static QString notALinkMessage();
  // The User-Agents offered, (label, value), in order.
  static const std::vector<std::pair<QString, QString>>& userAgentPresets();
  static QString emptyConfigurationTemplate();

  struct ClipboardCandidate {
    QString text;  // trimmed
    bool isLink = false;
    QString subtitle;  // the first non-empty line, at most 48 characters
  };
  static std::optional<ClipboardCandidate> clipboardCandidate(const QString& clipboard);

  const QString& link() const { return link_; }
  void setLink(const QString& link);
  const QString& pastedText() const { return pastedText_; }
  void setPastedText(const QString& text);
  const QString& userAgent() const { return userAgent_; }
  void setUserAgent(const QString& userAgent);
  // Adding one provider's subscription: the sheet is titled after it and
  // its link field hints at the provider's kind of link.
  void setProvider(const QString& name, const std::optional<QString>& urlHint);
  // "Add a Subscription", or "Add " and the provider's name.
  QString title() const;
  // The provider's hint, or the kinds of link the field takes.
  QString linkPlaceholder() const;
  const QString& fetchVia() const { return fetchVia_; }
  void setFetchVia(const QString& tag);
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const std::optional<ProfileImportReport>& report() const { return report_; }
  bool showReport() const { return showReport_; }
  void setShowReport(bool show);

  bool isImporting() const { return service_.isImporting(); }
  std::optional<ImportProgress> stage() const { return service_.importStage(); }
  QStringList fetchGroups() const { return service_.fetchGroups(); }
  bool canImportLink() const;
  bool canImportPasted() const { return !pastedText_.isEmpty() && !isImporting(); }

  // The form came into view: an empty link field takes the prefilled link.
  void appeared();
  void importLink();  // "Import", Return, "Retry"
  void importPasted();
  void importClipboard(const QString& clipboard);
  void importScanned(const std::optional<QString>& text);  // absent: the scan failed
  void importFile(const std::optional<QString>& path);     // absent: nothing chosen
  void createEmptyConfiguration(const QString& name);
  void clearError();  // "Clear": the error goes and the link field empties
  void startImport(const ImportRequest& request);

 signals:
  void changed();

 private:
  ProfileService& service_;
  QString prefilledLink_;
  std::function<void(const ProfileImportReport&)> onImported_;
  QString link_;
  QString pastedText_;
  QString userAgent_;
  QString fetchVia_ = QStringLiteral("DIRECT");
  std::optional<QString> providerName_;
  std::optional<QString> providerHint_;
  std::optional<QString> errorMessage_;
  std::optional<ProfileImportReport> report_;
  bool showReport_ = false;
};

}  // namespace vindle::app
