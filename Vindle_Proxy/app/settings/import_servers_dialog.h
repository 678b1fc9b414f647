#pragma once

// The sheet of share links pasted as text.

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace vindle::app {

// Share links pasted as text, one per line: "Import" hands the text to the
// model, which stores the servers and reports through its message.
class ImportServersDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit ImportServersDialog(QWidget* parent = nullptr);
  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* importButton() const { return import_; }

 signals:
  void importRequested(const QString& payload);

 private:
  QPlainTextEdit* editor_;
  QPushButton* import_;
};

}  // namespace vindle::app
