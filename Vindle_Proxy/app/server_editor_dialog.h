#pragma once

// The server editor: one dialog for every protocol. Its rows come from the
// per-protocol field table (which rows a protocol, transport and TLS mode
// show); "Done" (or Return) checks and builds the record.

#include <QDialog>
#include <QFormLayout>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/server_editor_model.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;

namespace vindle::app {

class ServerEditorDialog final : public QDialog {
  Q_OBJECT
 public:
  // `existing`: the stored server being edited; none for a new one.
  explicit ServerEditorDialog(std::optional<ProxyServer> existing, QWidget* parent = nullptr);

  // The record built by the last successful "Done".
  const std::optional<ProxyServer>& savedServer() const { return saved_; }
  const ServerForm& form() const { return form_; }
  bool isAdding() const { return !existing_; }
  // The validation message of the last failed "Done" (also shown in an
  // alert titled "Server" unless alerts are off, as in tests).
  const QString& validationMessage() const { return validationMessage_; }
  void setAlertsEnabled(bool enabled) { alertsEnabled_ = enabled; }
  // Whether the row of a field (by object name) is shown.
  bool isRowShown(const QString& objectName) const;

  void done(int result) override;

 private:
  struct Row {
    QWidget* field;
    std::function<bool()> visible;
  };
  void addRow(const QString& label, QWidget* field, std::function<bool()> visible);
  QWidget* text(const char* name, std::string ServerForm::*member, bool secret = false);
  QWidget* toggle(const char* name, bool ServerForm::*member);
  QComboBox* choice(const char* name, std::string ServerForm::*member, const QStringList& values, bool editable);
  void refresh();
  bool tlsOn() const;

  std::optional<ProxyServer> existing_;
  ServerForm form_;
  std::optional<ProxyServer> saved_;
  QString validationMessage_;
  bool alertsEnabled_ = true;
  QFormLayout* layout_ = nullptr;
  std::vector<Row> rows_;
  std::vector<std::function<void()>> loaders_;  // form -> widgets
  QComboBox* transport_ = nullptr;
  QComboBox* tlsMode_ = nullptr;
  QLabel* identityLabel_ = nullptr;
  QLabel* secretLabel_ = nullptr;
  QWidget* identity_ = nullptr;
  QWidget* secret_ = nullptr;
};

}  // namespace vindle::app
