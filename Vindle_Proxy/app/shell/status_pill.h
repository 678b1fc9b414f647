#pragma once

// The connect screen's state capsule.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <functional>

#include "app/shell/frame_timer.h"

namespace vindle::app {

// The status pill: a capsule with a coloured dot (a halo pulsing around it
// while connected, unless the desktop asks for less motion) and
// "CONNECTED" or "DISCONNECTED".
class StatusPill final : public QWidget {
  Q_OBJECT
 public:
  StatusPill(std::function<double()> clock, QWidget* parent = nullptr);
  void setState(const QString& text, const QColor& dot, bool pulsing);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  bool animating() const { return tick_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<double()> clock_;
  FrameTimer tick_;
  QString text_;
  QColor dot_;
  bool pulsing_ = false;
  // The capsule stands still: drawn once per size and palette. The ring
  // is one of kRingSteps pictures a period, each drawn the first time it
  // is needed; laid in place they are copies, where drawing the 2-point
  // ring afresh is a fill the raster engine hands to its worker threads.
  // The ring's pictures carry the dot over it.
  static constexpr int kRingSteps = 32;
  struct Look {
    QSize size;
    qreal ratio = 0;
    QRgb first = 0, second = 0;
    bool operator==(const Look&) const = default;
  };
  QImage capsule_;
  Look capsuleLook_;
  std::array<QImage, kRingSteps> rings_;
  Look ringsLook_;
};

}  // namespace vindle::app
