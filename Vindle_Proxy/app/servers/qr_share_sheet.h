#pragma once

// The "Show QR Code" window: the QR picture of a server's share link or a
// subscription's URL, the name it belongs to, one line on the secret it
// holds, "Copy Link" and Close.

#include <QDialog>

#include <memory>

#include "app_models/servers/qr_share_model.h"

class QLabel;
class QPushButton;

namespace vindle::app {

class QrShareSheet final : public QDialog {
  Q_OBJECT
 public:
  // Copies go to `clipboard`.
  QrShareSheet(QrShareSubject subject, Clipboard& clipboard, QWidget* parent = nullptr);
  // Copies go to the desktop's clipboard.
  explicit QrShareSheet(QrShareSubject subject, QWidget* parent = nullptr);
  ~QrShareSheet() override;

  QrShareModel& model() { return *model_; }

 private:
  void build();
  void refresh();

  std::unique_ptr<Clipboard> ownClipboard_;
  std::unique_ptr<QrShareModel> model_;
  QPushButton* copy_ = nullptr;
};

}  // namespace vindle::app
