#pragma once

// The speed panel's wave: three filled sine waves whose heights follow the
// largest recent download and upload. They drift while the tunnel is
// connected and stand still when it is not or the desktop asks for less
// motion; height changes ease in over about half a second.

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>

#include "app/shell/frame_timer.h"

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
  // Whether the frame clock runs (drifting or easing, while shown).
  bool isDrifting() const { return frames_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onFrame();
  void updateTimer();
  bool settled() const;

  bool reduceMotion_;
  std::function<double()> clock_;
  bool active_ = false;
  double downTarget_, upTarget_, down_, up_;
  FrameTimer frames_;
  QElapsedTimer sinceFrame_;
  // Each layer is a sine wave that drifts sideways, so it is drawn once per
  // height, one wavelength wider than the panel, and each frame copies it in
  // at its phase's offset. The layers are blended in `frame_` (so that
  // blending stays among them), cut to the rounded panel with the cached
  // `mask_` and given the cached `border_`.
  struct Strip {
    QImage image;
    double amplitude = -1;
    double wavelength = 0;  // in device pixels
    int top = 0;            // the first row the wave paints
  };
  std::array<Strip, 3> strips_;
  QImage frame_;
  QImage mask_, border_;
  int corner_ = 0;  // device pixels of a rounded corner's square
  // The last frame painted: its size, heights and first changing row.
  QSize painted_;
  double paintedDown_ = -1, paintedUp_ = -1;
  int paintedTop_ = 0;
};

}  // namespace vindle::app
