#include "app/inspection/traffic_wave_view.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "app_models/inspection/data_log_models.h"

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
      up_(wave::kInactiveLevel),
      frames_(this, kFrameMs) {
  setObjectName(QStringLiteral("trafficWave"));
  setFixedHeight(120);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  QObject::connect(&frames_, &FrameTimer::frame, this, &TrafficWaveView::onFrame);
}

void TrafficWaveView::setTraffic(const std::deque<double>& download, const std::deque<double>& upload, bool active) {
  const double down = wave::level(std::vector<double>(download.begin(), download.end()), active);
  const double up = wave::level(std::vector<double>(upload.begin(), upload.end()), active);
  // The dashboard passes the histories once a second; the same heights
  // leave the frames as they are.
  if (active == active_ && down == downTarget_ && up == upTarget_ && !painted_.isEmpty()) return;
  active_ = active;
  downTarget_ = down;
  upTarget_ = up;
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
  if (!frames_.moving()) sinceFrame_.start();
  frames_.setMoving(drifting || !settled());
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
  updateTimer();
  // A drifting wave changes only the rows from its highest crest down,
  // while the heights are those of the last frame; easing changes them.
  const bool same = painted_ == size() && down_ == paintedDown_ && up_ == paintedUp_;
  frames_.setDirtyArea(same ? QRect(0, paintedTop_, width(), height() - paintedTop_) : QRect());
}

namespace {

// dst += src, each premultiplied channel held at 255: the plus-lighter blend
// of one row, eight channels at a time.
void addRow(quint32* dst, const quint32* src, int count) {
  constexpr quint64 low = 0x7f7f7f7f7f7f7f7full, high = 0x8080808080808080ull;
  auto add = [](quint64 a, quint64 b) {
    const quint64 sum = (a & low) + (b & low);  // no carry leaves a channel
    const quint64 top = (a ^ b) & high;
    const quint64 over = ((a & b) | (top & sum)) & high;  // channels past 255
    return (sum ^ top) | ((over >> 7) * 0xff);
  };
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    quint64 a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a = add(a, b);
    std::memcpy(dst + i, &a, 8);
  }
  if (i < count) dst[i] = quint32(add(dst[i], src[i]));
}

// The first row of `image` with a pixel that is not transparent.
int firstPaintedRow(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    if (std::any_of(row, row + image.width(), [](quint32 pixel) { return pixel != 0; })) return y;
  }
  return image.height();
}

}  // namespace

void TrafficWaveView::paintEvent(QPaintEvent* event) {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (pixels.isEmpty()) return;
  const QRectF box = rect();
  if (frame_.size() != pixels) {
    frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(ratio);
    // The rounded panel's outline, and the same outline with its 1-point
    // border, over a transparent square as large as a corner.
    corner_ = int(std::ceil(24 * ratio)) + 1;
    auto outlined = [&](bool border) {
      QImage made(pixels, QImage::Format_ARGB32_Premultiplied);
      made.setDevicePixelRatio(ratio);
      made.fill(Qt::transparent);
      QPainter draw(&made);
      draw.setRenderHint(QPainter::Antialiasing);
      if (border) {
        draw.setPen(QPen(alpha(Qt::white, 0.08), 1));
        draw.setBrush(Qt::NoBrush);
        draw.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
      } else {
        draw.setPen(Qt::NoPen);
        draw.setBrush(Qt::black);
        draw.drawRoundedRect(box, 24, 24);
      }
      return made;
    };
    mask_ = outlined(false);
    border_ = outlined(true);
  }

  const bool drifting = active_ && !reduceMotion_;
  const double t = !drifting ? wave::kStillPhase : clock_ ? clock_() : referenceSeconds();
  const auto layers = wave::layers(t, down_, up_);
  const QColor blue(28, 164, 232), cyan(6, 182, 212), green(16, 185, 129), orange(255, 149, 0);
  const struct {
    QColor top, bottom;
  } fills[] = {
      {alpha(blue, 0.55), alpha(blue, 0.15)},
      {alpha(orange, 0.45), alpha(orange, 0.08)},
      {alpha(cyan, 0.9), alpha(green, 0.25)},
  };
  // Each frame is put together from copies and plain blends of whole rows:
  // nothing here is a span fill, which the raster engine would hand to its
  // worker threads (waking them costs more than the frame). Only the rows
  // to be painted are put together.
  const QRect painting = event->rect() & rect();
  const int firstRow = int(std::floor(painting.top() * ratio));
  const int endRow = std::min(pixels.height(), int(std::ceil((painting.bottom() + 1) * ratio)));
  QPainter layer(&frame_);
  layer.setClipRect(QRect(0, painting.top(), width(), painting.height()));
  int top = pixels.height();
  for (int i = 0; i < 3; ++i) {
    const wave::Shape& shape = layers[i];
    Strip& strip = strips_[i];
    const double wavelength = box.width() / shape.frequency;
    if (strip.image.height() != pixels.height() || strip.amplitude != shape.amplitude ||
        strip.wavelength != wavelength * ratio) {
      // The wave at phase 0 over the panel and one wavelength more.
      const double wide = box.width() + wavelength + 1;
      strip.image = QImage(QSize(int(std::ceil(wide * ratio)), pixels.height()), QImage::Format_ARGB32_Premultiplied);
      strip.image.setDevicePixelRatio(ratio);
      strip.image.fill(Qt::transparent);
      strip.amplitude = shape.amplitude;
      strip.wavelength = wavelength * ratio;
      wave::Shape still = shape;
      still.phase = 0;
      still.frequency = shape.frequency * wide / box.width();  // the same wavelength over the wider strip
      const auto points = wave::outline(still, wide, box.height());
      QPainterPath path;
      path.moveTo(points.front());
      for (std::size_t p = 1; p < points.size(); ++p) path.lineTo(points[p]);
      path.closeSubpath();
      QLinearGradient gradient(0, 0, 0, box.height());
      gradient.setColorAt(0, fills[i].top);
      gradient.setColorAt(1, fills[i].bottom);
      QPainter draw(&strip.image);
      draw.setRenderHint(QPainter::Antialiasing);
      draw.setPen(Qt::NoPen);
      if (i == 2) draw.fillPath(path.translated(0, -2), alpha(cyan, 0.12));  // the front wave's glow
      draw.fillPath(path, gradient);
      draw.end();
      strip.top = firstPaintedRow(strip.image);
    }
    top = std::min(top, strip.top);
    // sin(2 pi x / wavelength + phase) is the strip read from x + offset.
    const double turn = std::fmod(shape.phase, 2 * std::numbers::pi);
    const double fraction = (turn < 0 ? turn + 2 * std::numbers::pi : turn) / (2 * std::numbers::pi);
    const int offset = std::clamp(int(std::lround(fraction * strip.wavelength)), 0,
                                  strip.image.width() - pixels.width());  // whole device pixels
    if (i == 1) {  // plus-lighter
      for (int y = std::max(strip.top, firstRow); y < endRow; ++y) {
        addRow(reinterpret_cast<quint32*>(frame_.scanLine(y)),
               reinterpret_cast<const quint32*>(strip.image.constScanLine(y)) + offset, pixels.width());
      }
      continue;
    }
    // The back layer replaces the last frame; the front one is laid over.
    if (i == 0) {
      layer.setCompositionMode(QPainter::CompositionMode_Source);
      layer.drawImage(QPointF(-offset / ratio, 0), strip.image);
    } else {  // from the wave's highest row down
      layer.setCompositionMode(QPainter::CompositionMode_SourceOver);
      const QRect rows(offset, strip.top, pixels.width(), pixels.height() - strip.top);
      layer.drawImage(QPointF(0, strip.top / ratio), strip.image, rows);
    }
  }
  // The panel's rounded corners cut the layers; elsewhere the outline
  // covers every pixel, so only the four corners are masked.
  layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  const int right = pixels.width() - corner_, bottom = pixels.height() - corner_;
  for (const QPoint& at : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
    const QRect cut(at, QSize(corner_, corner_));
    layer.drawImage(QRectF(QPointF(cut.topLeft()) / ratio, QSizeF(cut.size()) / ratio), mask_, cut);
  }
  // The border: the corner bands across, the two sides between them.
  layer.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const int side = int(std::ceil(ratio));  // the border's width in device pixels
  for (const QRect& band : {QRect(0, 0, pixels.width(), corner_), QRect(0, bottom, pixels.width(), corner_),
                            QRect(0, corner_, side, bottom - corner_),
                            QRect(pixels.width() - side, corner_, side, bottom - corner_)}) {
    if (band.isValid()) layer.drawImage(QPointF(band.topLeft()) / ratio, border_, band);
  }
  layer.end();

  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), frame_);
  painted_ = size();
  paintedDown_ = down_;
  paintedUp_ = up_;
  // The first row of the panel that a frame changes: the highest crest's
  // (less a pixel), above it only the border and nothing.
  paintedTop_ = std::max(0, int(std::floor(top / ratio)) - 1);
}

}  // namespace vindle::app
