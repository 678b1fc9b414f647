#pragma once

// The server editor: one dialog for every protocol. Its rows come from the
// per-protocol field table (which rows a protocol, transport and TLS mode
// show); "Done" (or Return) checks and builds the record.

#include <QDialog>
#include <QFormLayout>

#include <functional>
#include <optional>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app_models/servers/add_server_model.h"
#include "app_models/servers/editor/editor_imports_model.h"
#include "app_models/servers/editor/server_dns_picker_model.h"
#include "app_models/servers/editor/server_editor_model.h"

class QAction;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

// What the editor's import section and DNS row use; either may be absent
// (its control is then disabled).
struct EditorServices {
  DocumentFetcher* fetcher = nullptr;
  DnsDirectory* dns = nullptr;
  FileDialogs files = FileDialogs();  // where the QR panel's "Choose File…" starts and remembers
};

class ServerEditorDialog final : public QDialog {
  Q_OBJECT
 public:
  // `existing`: the stored server being edited; none for a new one.
  explicit ServerEditorDialog(std::optional<ProxyServer> existing, QWidget* parent = nullptr,
                              EditorServices services = {});

  // The record built by the last successful "Done".
  const std::optional<ProxyServer>& savedServer() const { return saved_; }
  const ServerForm& form() const { return form_; }
  bool isAdding() const { return !existing_; }
  // The first message of the last failed "Done" or import. A failed
  // import says it above the form; a failed "Done" marks each field it
  // found wrong and says why beneath it.
  const QString& validationMessage() const { return validationMessage_; }
  // The fields marked now (by object name), and what is said under one.
  QStringList markedFields() const;
  QString fieldError(const QString& name) const;
  // Whether the row of a field (by object name) is shown.
  bool isRowShown(const QString& objectName) const;

  void done(int result) override;

  // The import section: a picture's QR code, a cloud JSON URL. They fill
  // the form or raise the "Server" alert.
  bool importQRCodeImage(const QImage& image);
  void importCloudURL(const QString& url);
  bool isImporting() const { return imports_.isImporting(); }
  // The per-server DNS picker (not shown yet), or none without a directory.
  QDialog* buildDnsPicker();
  // The plug-in picker (not shown yet).
  QDialog* buildPluginPicker();
  // The protocol picker (not shown yet): the protocols a user may choose.
  QDialog* buildProtocolPicker();

 private:
  void addConnectionRows(QWidget* body);
  void addTransportRows();
  void addSecurityRows();
  void addDnsRows(QWidget* body);
  void addAdvancedRows(QWidget* body);
  void addImportRows(QWidget* body);
  void addFieldErrors(QWidget* body);
  struct Row {
    QWidget* field;
    std::function<bool()> visible;
  };
  void addRow(const QString& label, QWidget* field, std::function<bool()> visible);
  // A section's header and footer rows (shown with the section).
  void section(const QString& title, std::function<bool()> visible);
  void footer(const QString& text, std::function<bool()> visible);
  QWidget* text(const char* name, std::string ServerForm::*member, bool secret = false);
  QWidget* toggle(const char* name, bool ServerForm::*member);
  QComboBox* choice(const char* name, std::string ServerForm::*member, const QStringList& values, bool editable);
  void refresh();
  void reload();
  bool tlsOn() const;
  void showValidation(const QString& message);
  void markFields(const std::vector<FieldError>& errors);
  void clearFieldMark(QWidget* field);
  void scanQRImage();
  void openCloudSheet();

  std::optional<ProxyServer> existing_;
  ServerForm form_;
  std::optional<ProxyServer> saved_;
  QString validationMessage_;
  QLabel* formMessage_ = nullptr;
  struct FieldMark {
    QString name;
    QWidget* field;
    QLabel* error;
    QString message;
  };
  std::vector<FieldMark> fieldErrors_;
  QAction* generateUuid_ = nullptr;
  QFormLayout* layout_ = nullptr;
  std::vector<Row> rows_;
  std::vector<std::function<void()>> loaders_;  // form -> widgets
  QComboBox* transport_ = nullptr;
  QComboBox* tlsMode_ = nullptr;
  QLabel* identityLabel_ = nullptr;
  QLabel* secretLabel_ = nullptr;
  QWidget* identity_ = nullptr;
  QWidget* secret_ = nullptr;
  EditorServices services_;
  EditorImportsModel imports_;
  QPushButton* dnsResolver_ = nullptr;
  QProgressBar* importProgress_ = nullptr;
};

// Adds to `form` the address field of a server fetched from a cloud JSON
// file, under `label`; returns the field.
QLineEdit* addCloudURLField(QVBoxLayout* form, const QString& label, QWidget* sheet);

}  // namespace vindle::app
