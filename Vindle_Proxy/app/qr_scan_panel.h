#pragma once

// The QR panel: a drop zone for a picture (or "Choose File…"), the verdict of
// the model's judgement and its confirm step. Binds QrScanModel only.

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vindle::app {

class QrScanModel;

class QrScanPanel : public QWidget {
  Q_OBJECT
 public:
  explicit QrScanPanel(QrScanModel& model, QWidget* parent = nullptr);

  // Reads the picture in a file (a chosen or dropped one).
  void loadFile(const QString& path);
  void loadImage(const QImage& image);

 private:
  void chooseFile();
  void refresh();

  QrScanModel& model_;
  QStackedWidget* faces_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace vindle::app
