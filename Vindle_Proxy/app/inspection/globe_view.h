#pragma once

// The connection globe painted with QPainter: a dark sphere with a 15-degree
// grid, the land as glowing dots, a thin atmosphere in the accent colour and,
// when both ends are known, the lifted dotted arc from the origin to the
// destination with its markers and the point travelling along it. Without a
// route it turns slowly. It animates only while shown.

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <functional>

#include "app/shell/frame_timer.h"
#include "app_models/inspection/connection_globe.h"

namespace vindle::app {

class GlobeView final : public QWidget {
  Q_OBJECT
 public:
  // `clock` gives seconds (tests and the gallery fix it).
  explicit GlobeView(QWidget* parent = nullptr, std::function<double()> clock = {});

  void setRoute(const globe::Route& route);
  const globe::Route& route() const { return route_; }
  void setAccent(const QColor& accent);
  QSize sizeHint() const override { return {220, 220}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }
  // Whether a frame timer is running (only while shown).
  bool animating() const { return frames_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double now() const;
  void restartTimer();
  void paintBody(const globe::Rotation& turn, double side);
  void paintSphere(double side);

  std::function<double()> clock_;
  QElapsedTimer elapsed_;
  FrameTimer frames_;
  globe::Route route_;
  QColor accent_;
  double spinStart_ = 0;
  double routeStart_ = 0;
  // The sphere, grid and land for one turn and size; a still route reuses it.
  QImage body_;
  globe::Rotation bodyTurn_;
  double bodySide_ = 0;
  QColor bodyAccent_;
  QImage sphere_;
  QString sphereKey_;
};

}  // namespace vindle::app
