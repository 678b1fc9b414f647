#include "app/traffic_wave_view.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

#include "app_models/data_log_models.h"

namespace vindle::app {

namespace {

// Seconds since 2001-01-01 00:00:00 UTC.
double referenceSeconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0; }

QColor alpha(QColor colour, double a) {
  colour.setAlphaF(float(a));
  return colour;
}

}  // namespace

TrafficWaveView::TrafficWaveView(bool reduceMotion, std::function<double()> clock, QWidget* parent)
    : QWidget(parent),
      reduceMotion_(reduceMotion),
      clock_(std::move(clock)),
      downTarget_(wave::kInactiveLevel),
      upTarget_(wave::kInactiveLevel),
      down_(wave::kInactiveLevel),
      up_(wave::kInactiveLevel) {
  setObjectName(QStringLiteral("trafficWave"));
  setFixedHeight(120);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  timer_.setInterval(kFrameMs);
  timer_.setTimerType(Qt::CoarseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, &TrafficWaveView::onFrame);
}

void TrafficWaveView::setTraffic(const std::deque<double>& download, const std::deque<double>& upload, bool active) {
  active_ = active;
  downTarget_ = wave::level(std::vector<double>(download.begin(), download.end()), active);
  upTarget_ = wave::level(std::vector<double>(upload.begin(), upload.end()), active);
  if (clock_) {  // a still picture: no easing
    down_ = downTarget_;
    up_ = upTarget_;
  }
  updateTimer();
  update();
}

bool TrafficWaveView::settled() const {
  return std::abs(down_ - downTarget_) < 0.002 && std::abs(up_ - upTarget_) < 0.002;
}

void TrafficWaveView::updateTimer() {
  const bool drifting = active_ && !reduceMotion_ && !clock_;
  if (isVisible() && (drifting || !settled())) {
    if (!timer_.isActive()) {
      sinceFrame_.start();
      timer_.start();
    }
  } else {
    timer_.stop();
  }
}

void TrafficWaveView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateTimer();
}

void TrafficWaveView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void TrafficWaveView::onFrame() {
  // A critically damped approach of about 0.45 s to the new heights.
  const double dt = std::min(0.1, sinceFrame_.restart() / 1000.0);
  const double k = 1 - std::exp(-dt / 0.11);
  down_ += (downTarget_ - down_) * k;
  up_ += (upTarget_ - up_) * k;
  if (settled()) {
    down_ = downTarget_;
    up_ = upTarget_;
  }
  update();
  updateTimer();
}

void TrafficWaveView::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (pixels.isEmpty()) return;
  const QRectF box = rect();
  if (mask_.size() != pixels) {
    frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(ratio);
    mask_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    mask_.setDevicePixelRatio(ratio);
    mask_.fill(Qt::transparent);
    QPainter shape(&mask_);
    shape.setRenderHint(QPainter::Antialiasing);
    shape.setPen(Qt::NoPen);
    shape.setBrush(Qt::black);
    shape.drawRoundedRect(box, 24, 24);
  }
  frame_.fill(Qt::transparent);
  QPainter layer(&frame_);
  layer.setRenderHint(QPainter::Antialiasing);
  layer.setPen(Qt::NoPen);

  const bool drifting = active_ && !reduceMotion_;
  const double t = !drifting ? wave::kStillPhase : clock_ ? clock_() : referenceSeconds();
  const auto layers = wave::layers(t, down_, up_);
  const QColor blue(28, 164, 232), cyan(6, 182, 212), green(16, 185, 129), orange(255, 149, 0);
  const struct {
    QColor top, bottom;
    QPainter::CompositionMode mode;
  } fills[] = {
      {alpha(blue, 0.55), alpha(blue, 0.15), QPainter::CompositionMode_SourceOver},
      {alpha(orange, 0.45), alpha(orange, 0.08), QPainter::CompositionMode_Plus},
      {alpha(cyan, 0.9), alpha(green, 0.25), QPainter::CompositionMode_SourceOver},
  };
  for (int i = 0; i < 3; ++i) {
    const auto points = wave::outline(layers[i], box.width(), box.height());
    QPainterPath path;
    path.moveTo(points.front());
    for (std::size_t p = 1; p < points.size(); ++p) path.lineTo(points[p]);
    path.closeSubpath();
    QLinearGradient gradient(0, 0, 0, box.height());
    gradient.setColorAt(0, fills[i].top);
    gradient.setColorAt(1, fills[i].bottom);
    layer.setCompositionMode(fills[i].mode);
    if (i == 2) layer.fillPath(path.translated(0, -2), alpha(cyan, 0.12));  // the front wave's glow
    layer.fillPath(path, gradient);
  }
  layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  layer.drawImage(QPointF(0, 0), mask_);
  layer.end();

  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), frame_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(alpha(Qt::white, 0.08), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

}  // namespace vindle::app
