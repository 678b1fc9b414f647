#pragma once

// The speed panel's wave: three filled sine waves whose heights follow the
// largest recent download and upload. They drift while the tunnel is
// connected and stand still when it is not or the desktop asks for less
// motion; height changes ease in over about half a second.

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace vindle::app {

class TrafficWaveView final : public QWidget {
  Q_OBJECT
 public:
  // One frame every 100 ms while drifting: the waves move about one radian a
  // second, so ten frames a second read as a slow drift and keep a connected,
  // idle dashboard cheap.
  static constexpr int kFrameMs = 100;
  // `clock` (seconds) freezes the drift at one moment (the gallery); without
  // it the wave follows the wall clock.
  TrafficWaveView(bool reduceMotion, std::function<double()> clock = {}, QWidget* parent = nullptr);
  void setTraffic(const std::deque<double>& download, const std::deque<double>& upload, bool active);
  bool isDrifting() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void onFrame();
  void updateTimer();
  bool settled() const;

  bool reduceMotion_;
  std::function<double()> clock_;
  bool active_ = false;
  double downTarget_, upTarget_, down_, up_;
  QTimer timer_;
  QElapsedTimer sinceFrame_;
  // The layers are drawn into `frame_` (so that blending stays among them),
  // then cut to the rounded panel with the cached `mask_`.
  QImage frame_;
  QImage mask_;
};

}  // namespace vindle::app
