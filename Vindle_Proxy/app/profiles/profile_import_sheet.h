#pragma once

// The profile import sheet: the form (link, other sources, a new empty
// configuration, pasted text, advanced download settings) with the error and
// progress sections; after an import it moves to the report page.

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/platform/file_dialogs.h"
#include "app/profiles/import_report_page.h"
#include "app_models/profiles/import_report_model.h"
#include "app_models/profiles/import_sheet_model.h"

class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QComboBox;
class QAbstractButton;

namespace vindle::app {

class ChoiceCard;

class ProfileImportSheet final : public QDialog {
  Q_OBJECT
 public:
  ProfileImportSheet(ProfileService& service, ToastCenter& toasts, QString prefilledLink = {},
                     std::function<void(const ProfileImportReport&)> onImported = {}, QWidget* parent = nullptr,
                     FileDialogs files = FileDialogs());
  ImportSheetModel& model() { return model_; }
  // Adding one provider's subscription: its name titles the sheet, its hint
  // fills the empty link field's placeholder.
  void setProvider(const QString& name, const std::optional<QString>& urlHint);
  // The report page, once an import succeeded.
  ImportReportPage* reportPage() const { return reportPage_; }
  // "Curated Rules": the list of curated files over the form.
  void showCuratedRules();
  QWidget* curatedRulesPage() const { return curatedPage_; }

 private:
  void addHeader(QWidget* form, QVBoxLayout* column);
  void addErrorSection(QWidget* form, QVBoxLayout* column);
  void addProgressSection(QWidget* form, QVBoxLayout* column);
  void addLinkGroup(QWidget* form, QVBoxLayout* column);
  QAbstractButton* addOtherSources(QWidget* form, QVBoxLayout* column);
  void addCreateGroup(QWidget* form, QVBoxLayout* column);
  void addPasteSection(QWidget* form, QVBoxLayout* column, QAbstractButton* paste);
  void addAdvanced(QWidget* form, QVBoxLayout* column);
  void refresh();
  void showReport();

  ImportSheetModel model_;
  ProfileService& service_;
  ToastCenter& toasts_;
  FileDialogs files_;  // "Import File" and the QR panel's "Choose File…"
  QStackedWidget* pages_;
  QWidget* errorSection_;
  QLabel* errorText_;
  QWidget* progressSection_;
  QProgressBar* progress_;
  QLabel* stage_;
  QLineEdit* link_;
  QLabel* title_ = nullptr;
  ChoiceCard* import_;
  ChoiceCard* clipboard_;
  ChoiceCard* create_;
  QWidget* pasteSection_;
  QPlainTextEdit* pasted_;
  QPushButton* importPasted_;
  QComboBox* fetchVia_;
  std::unique_ptr<ImportReportModel> reportModel_;
  ImportReportPage* reportPage_ = nullptr;
  QWidget* curatedPage_ = nullptr;
};

}  // namespace vindle::app
