#pragma once

// The QR panel: a drop zone for a picture (or "Choose File…", a dialog over
// `files`), the verdict of the model's judgement and its confirm step. Binds
// QrScanModel only.

#include <QImage>
#include <QWidget>

#include <optional>

#include "app/platform/file_dialogs.h"
#include "app_models/servers/qr_scan_model.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vindle::app {

class QrScanPanel : public QWidget {
  Q_OBJECT
 public:
  explicit QrScanPanel(QrScanModel& model, QWidget* parent = nullptr, FileDialogs files = FileDialogs());

  // Reads the picture in a file (a chosen or dropped one).
  void loadFile(const QString& path);
  void loadImage(const QImage& image);

 private:
  void chooseFile();
  void refresh();

  QrScanModel& model_;
  FileDialogs files_;
  QStackedWidget* faces_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// The one way a QR picture is read: the panel in a window of its own over
// `parent`. Answers the text handed on (after "Use This" when there is a
// judgement), or none when the window is closed. `files`: where "Choose
// File…" starts and remembers. `first`: a picture at hand already (a dropped
// one, or the clipboard's), read as the panel opens.
std::optional<QString> scanQRCode(QWidget* parent, const QString& title, QrScanModel::Validate validate,
                                  FileDialogs files, const std::optional<QImage>& first = std::nullopt);

// The clipboard's picture when it holds a QR code, else none.
std::optional<QImage> clipboardQRPicture();

}  // namespace vindle::app
