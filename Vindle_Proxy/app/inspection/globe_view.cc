#include "app/inspection/globe_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

#include "app/shell/design_tokens.h"

namespace vindle::app {

namespace {

using globe::Vec3;

constexpr double kCameraDistance = 4.2;
constexpr double kHalfFieldOfView = 15.0 * std::numbers::pi / 180.0;
constexpr int kSpinFrameMs = 300;   // 40 s a turn: under three degrees a frame
constexpr int kRouteFrameMs = 100;  // the travelling point and the pulse

// Perspective of the scene's camera at (0, 0, 4.2) looking at the centre.
struct Projection {
  QPointF centre;
  double focal;  // pixels per unit at distance 1
  QPointF at(const Vec3& v) const {
    double depth = kCameraDistance - v.z;
    return {centre.x() + v.x * focal / depth, centre.y() - v.y * focal / depth};
  }
  double silhouette(double radius) const {
    return focal * radius / std::sqrt(kCameraDistance * kCameraDistance - radius * radius);
  }
};

Projection projectionFor(const QSizeF& size) {
  double side = std::min(size.width(), size.height());
  return {QPointF(size.width() / 2, size.height() / 2), side / 2 / std::tan(kHalfFieldOfView)};
}

// A point on the sphere of radius 1 is seen when it faces the camera.
bool facesCamera(const Vec3& v) { return v.z > 1.0 / kCameraDistance; }

// A point above the surface is hidden when the unit sphere lies between it
// and the camera.
bool hiddenBySphere(const Vec3& v) {
  Vec3 d{v.x, v.y, v.z - kCameraDistance};
  double a = d.x * d.x + d.y * d.y + d.z * d.z;
  double b = 2 * kCameraDistance * d.z;
  double c = kCameraDistance * kCameraDistance - 1;
  double disc = b * b - 4 * a * c;
  if (disc < 0) return false;
  double t = (-b - std::sqrt(disc)) / (2 * a);
  return t > 0 && t < 0.999;
}

// The land dots on the unit sphere (1.004 radii), made once.
const std::vector<Vec3>& landVectors() {
  static const std::vector<Vec3> vectors = [] {
    std::vector<Vec3> made;
    made.reserve(globe::landPoints().size());
    for (const auto& cell : globe::landPoints()) made.push_back(globe::position(cell, 1.004));
    return made;
  }();
  return vectors;
}

// Lays the premultiplied `picture` over `target` with its top left corner
// at `at` (device pixels), cut to the target.
void blendOver(QImage& target, const QImage& picture, QPoint at) {
  const QRect area = QRect(at, picture.size()) & target.rect();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* to = reinterpret_cast<QRgb*>(target.scanLine(y));
    const auto* from = reinterpret_cast<const QRgb*>(picture.constScanLine(y - at.y())) - at.x();
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb s = from[x];
      const uint keep = 255 - qAlpha(s);
      if (keep == 255) continue;
      const QRgb d = to[x];
      auto mix = [&](int shift) { return (((d >> shift) & 0xff) * keep + 127) / 255 + ((s >> shift) & 0xff); };
      to[x] = (mix(24) << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
    }
  }
}

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

}  // namespace

GlobeView::GlobeView(QWidget* parent, std::function<double()> clock)
    : QWidget(parent), clock_(std::move(clock)), frames_(this, kSpinFrameMs) {
  setObjectName(QStringLiteral("connectionGlobe"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setMinimumSize(140, 140);
  elapsed_.start();
  accent_ = palette::cyan();
  frames_.setMoving(true);
}

double GlobeView::now() const { return clock_ ? clock_() : double(elapsed_.nsecsElapsed()) / 1e9; }

void GlobeView::setRoute(const globe::Route& route) {
  if (route == route_) return;
  const bool hadRoute = route_.from && route_.to;
  route_ = route;
  routeStart_ = now();
  if (hadRoute && !(route_.from && route_.to)) spinStart_ = now();
  restartTimer();
  update();
}

void GlobeView::setAccent(const QColor& accent) {
  if (accent == accent_) return;
  accent_ = accent;
  update();
}

void GlobeView::restartTimer() {
  frames_.setInterval(route_.from && route_.to ? kRouteFrameMs : kSpinFrameMs);  // a running clock restarts
}

// The parts that never turn (the atmosphere, the sphere's fill and its
// light) are drawn once per size and accent. Gradient fills are the costly
// part of a frame (the raster engine spreads them over threads), so the
// frames themselves draw only solid dots and lines over this.
void GlobeView::paintSphere(double side) {
  const qreal ratio = devicePixelRatioF();
  sphere_ = QImage(QSize(int(side * ratio), int(side * ratio)), QImage::Format_ARGB32_Premultiplied);
  sphere_.setDevicePixelRatio(ratio);
  sphere_.fill(Qt::transparent);
  sphereKey_ = QStringLiteral("%1/%2/%3").arg(side).arg(ratio).arg(accent_.name(QColor::HexArgb));
  QPainter painter(&sphere_);
  painter.setRenderHint(QPainter::Antialiasing);
  Projection view = projectionFor(QSizeF(side, side));
  const double radius = view.silhouette(1.0);

  // Atmosphere: a soft ring of the accent just outside the rim.
  QRadialGradient halo(view.centre, radius * 1.09);
  halo.setColorAt(0.0, withAlpha(accent_, 0.0));
  halo.setColorAt(0.86, withAlpha(accent_, 0.0));
  halo.setColorAt(0.92, withAlpha(accent_, 0.28));
  halo.setColorAt(1.0, withAlpha(accent_, 0.0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(halo);
  painter.drawEllipse(view.centre, std::min(radius * 1.09, side / 2), std::min(radius * 1.09, side / 2));

  // The sphere: deep blue, lighter towards the bottom, lit a little from the
  // upper left.
  QLinearGradient fill(view.centre.x(), view.centre.y() - radius, view.centre.x(), view.centre.y() + radius);
  fill.setColorAt(0, rgb(0.04, 0.06, 0.15));
  fill.setColorAt(1, rgb(0.06, 0.10, 0.26));
  painter.setBrush(fill);
  painter.drawEllipse(view.centre, radius, radius);
  QRadialGradient shine(view.centre - QPointF(radius * 0.35, radius * 0.35), radius * 1.2);
  shine.setColorAt(0, rgb(0.36, 0.42, 0.78, 0.22));
  shine.setColorAt(1, rgb(0.36, 0.42, 0.78, 0.0));
  painter.setBrush(shine);
  painter.drawEllipse(view.centre, radius, radius);
}

void GlobeView::paintBody(const globe::Rotation& turn, double side) {
  const qreal ratio = devicePixelRatioF();
  if (sphere_.isNull() ||
      sphereKey_ != QStringLiteral("%1/%2/%3").arg(side).arg(ratio).arg(accent_.name(QColor::HexArgb))) {
    paintSphere(side);
  }
  body_ = sphere_.copy();
  body_.setDevicePixelRatio(ratio);
  bodyTurn_ = turn;
  bodySide_ = side;
  bodyAccent_ = accent_;
  QPainter painter(&body_);
  painter.setRenderHint(QPainter::Antialiasing);
  Projection view = projectionFor(QSizeF(side, side));

  // The grid: a line every 15 degrees of longitude and of latitude.
  QPainterPath grid;
  auto addLine = [&](auto pointAt, int steps) {
    bool drawing = false;
    for (int i = 0; i <= steps; ++i) {
      Vec3 v = turn.apply(globe::position(pointAt(i), 1.0));
      if (!facesCamera(v)) {
        drawing = false;
        continue;
      }
      QPointF p = view.at(v);
      if (drawing) grid.lineTo(p);
      else grid.moveTo(p);
      drawing = true;
    }
  };
  for (int k = 0; k < 24; ++k) {
    double longitude = -180 + 15.0 * k;
    addLine([&](int i) { return globe::Coordinate{-90 + 5.0 * i, longitude}; }, 36);
  }
  for (int k = 1; k < 12; ++k) {
    double latitude = -90 + 15.0 * k;
    addLine([&](int i) { return globe::Coordinate{latitude, -180 + 5.0 * i}; }, 72);
  }
  painter.setBrush(Qt::NoBrush);
  QPen gridPen(rgb(0.36, 0.42, 0.78, 0.3), 1.0);
  gridPen.setCosmetic(true);  // drawn line by line, not as one filled outline
  painter.setPen(gridPen);
  painter.drawPath(grid);

  // The land: one glowing dot per land cell on the near side, dimmer
  // towards the rim.
  // Each dot is a small picture (a glow around a bright core) blended into
  // place by hand: thousands of stroked points would be one large path
  // fill, and as many drawing calls cost more than the pixels they touch.
  const double dot = std::clamp(side / 120.0, 1.6, 4.0);
  const QColor land = rgb(0.4, 0.82, 0.98);
  auto sprite = [&](double core, double coreAlpha, double glowAlpha) {
    const int extent = int(std::ceil(core * 2.4)) | 1;
    QImage made(QSize(int(extent * ratio) | 1, int(extent * ratio) | 1), QImage::Format_ARGB32_Premultiplied);
    made.setDevicePixelRatio(ratio);
    made.fill(Qt::transparent);
    QPainter p(&made);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF mid = QPointF(made.width(), made.height()) / ratio / 2;
    if (glowAlpha > 0) {
      p.setBrush(withAlpha(land, glowAlpha));
      p.drawEllipse(mid, core * 1.1, core * 1.1);
    }
    p.setBrush(withAlpha(land, coreAlpha));
    p.drawEllipse(mid, core / 2, core / 2);
    return made;
  };
  const QImage bright = sprite(dot, 0.95, 0.18), dim = sprite(dot * 0.85, 0.55, 0.0);
  painter.end();
  for (const auto& point : landVectors()) {
    Vec3 v = turn.apply(point);
    if (!facesCamera(v)) continue;
    const QImage& picture = v.z > 0.55 ? bright : dim;
    const QPointF at = view.at(v) * ratio;
    const double half = picture.width() / 2.0;
    blendOver(body_, picture, QPoint(int(std::lround(at.x() - half)), int(std::lround(at.y() - half))));
  }
}

void GlobeView::paintEvent(QPaintEvent*) {
  const double t = now();
  globe::Frame frame = globe::frameAt(route_, t - spinStart_, t - routeStart_);
  const double side = std::min(width(), height());
  if (side < 8) return;
  if (body_.isNull() || bodySide_ != side || bodyTurn_.m != frame.turn.m || bodyAccent_ != accent_) {
    paintBody(frame.turn, side);
  }

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Whole pixels and no smoothing: the picture is then copied, not filled
  // span by span.
  const QPoint corner(int(width() - side) / 2, int(height() - side) / 2);
  Projection view = projectionFor(QSizeF(width(), height()));

  painter.setPen(Qt::NoPen);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawImage(corner, body_);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!frame.route) return;

  const double unit = side / 2 / std::tan(kHalfFieldOfView) / kCameraDistance;  // pixels per unit near the centre
  auto drawBall = [&](const Vec3& at, double ballRadius, const QColor& colour) {
    Vec3 v = frame.turn.apply(at);
    if (hiddenBySphere(v)) return;
    painter.setBrush(colour);
    double r = std::max(1.2, ballRadius * unit);
    painter.drawEllipse(view.at(v), r, r);
  };
  for (std::size_t i = 0; i < frame.arc.size(); ++i) {
    if (frame.dotOpacity[i] <= 0) continue;
    drawBall(frame.arc[i], 0.012, withAlpha(accent_, frame.dotOpacity[i]));
  }
  drawBall(frame.origin, 0.03, Qt::white);
  Vec3 destination = frame.turn.apply(frame.destination);
  if (!hiddenBySphere(destination) && frame.pulseOpacity > 0) {
    painter.setBrush(withAlpha(accent_, 0.5 * frame.pulseOpacity / 0.7));
    double r = 0.05 * frame.pulseScale * unit;
    painter.drawEllipse(view.at(destination), r, r);
  }
  drawBall(frame.destination, 0.03, accent_);
  if (frame.traveller) drawBall(*frame.traveller, 0.026, Qt::white);
}

}  // namespace vindle::app
