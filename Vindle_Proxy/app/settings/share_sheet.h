#pragma once

// The share sheet of an exported text.

#include <QDialog>
#include <QString>

#include "app/platform/file_dialogs.h"

namespace vindle::app {

class Clipboard;

// What the desktop offers for a text: copy it, or save it to a file only the
// person can read.
class ShareSheet final : public QDialog {
  Q_OBJECT
 public:
  ShareSheet(const QString& text, Clipboard& clipboard, QWidget* parent = nullptr, FileDialogs files = FileDialogs());

 private:
  QString text_;
};

}  // namespace vindle::app
