#include "app/shell/connect_button.h"

#include <QConicalGradient>
#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

namespace {

QColor stateColour(ConnectButton::State state) {
  ColourScheme scheme = currentScheme();
  switch (state) {
    case ConnectButton::State::disconnected: {
      QColor grey(128, 128, 128);
      grey.setAlphaF(0.4);
      return grey;
    }
    case ConnectButton::State::connecting: return tokenColour(ColourToken::warning, scheme);
    case ConnectButton::State::connected: return tokenColour(ColourToken::success, scheme);
  }
  return {};
}

// What a state reads as: its accessible name and its caption.
struct StateTexts {
  const char* accessible;
  const char* caption;
};

StateTexts textsOf(ConnectButton::State state) {
  switch (state) {
    case ConnectButton::State::disconnected: return {QT_TR_NOOP("Connect VPN"), QT_TR_NOOP("Connect")};
    case ConnectButton::State::connecting: return {QT_TR_NOOP("Connecting"), QT_TR_NOOP("Wait...")};
    case ConnectButton::State::connected: return {QT_TR_NOOP("Disconnect VPN"), QT_TR_NOOP("Stop")};
  }
  return {"", ""};
}

}  // namespace

ConnectButton::ConnectButton(QWidget* parent, std::function<double()> clock)
    : QAbstractButton(parent), clock_(std::move(clock)), frames_(this, kConnectedFrameMs) {
  setObjectName(QStringLiteral("connectButton"));
  setFixedSize(220, 220);
  setCursor(Qt::PointingHandCursor);
  QObject::connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
  QObject::connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
  setState(State::disconnected);
}

QString ConnectButton::accessibleLabel(State state) { return tr(textsOf(state).accessible); }

QString ConnectButton::caption(State state) { return tr(textsOf(state).caption); }

void ConnectButton::setState(State state) {
  state_ = state;
  setAccessibleName(accessibleLabel(state));
  setAccessibleDescription(tr("Press Space or click to %1").arg(state == State::connected ? tr("disconnect") : tr("connect")));
  updateTimer();
  update();
}

void ConnectButton::setReduceMotion(bool reduce) {
  reduceMotion_ = reduce;
  updateTimer();
  update();
}

void ConnectButton::updateTimer() {
  bool moving = !clock_ && !reduceMotion_ && state_ != State::disconnected;
  // Connecting spins briskly; connected only breathes and ripples (2.4 s a
  // ripple), which a lower rate draws as smoothly for a fraction of the work
  // while the program sits connected for hours.
  frames_.setInterval(state_ == State::connected ? kConnectedFrameMs : kConnectingFrameMs);
  frames_.setMoving(moving);
}

double ConnectButton::now() const {
  if (clock_) return clock_();
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool ConnectButton::hitButton(const QPoint& pos) const {
  QPointF centre = QRectF(rect()).center();
  QPointF d = QPointF(pos) - centre;
  return d.x() * d.x() + d.y() * d.y() <= 110.0 * 110.0;
}

void ConnectButton::paintEvent(QPaintEvent*) {
  paintButton();
  // The keyboard's focus: a ring around the track ring, inside the ripples'
  // reach.
  if (showsFocusFrame(this)) {
    QPainter painter(this);
    const QPointF centre = QRectF(rect()).center();
    paintFocusFrame(painter, QRectF(centre - QPointF(98, 98), QSizeF(196, 196)), 98, palette());
  }
}

void ConnectButton::paintButton() {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double t = now();
  painter.translate(QRectF(rect()).center());
  if (isDown()) painter.scale(0.93, 0.93);
  if (state_ == State::connecting) {  // the arc and the spinner move: drawn afresh
    paintHalo(painter, t);
    paintRing(painter, t);
    paintCore(painter, t);
    return;
  }
  // Connected and disconnected: the ring and the core stand still (the core
  // only breathes), so they are drawn once per look and reused each frame.
  const qreal ratio = devicePixelRatioF();
  const Look look{state_, int(currentScheme()), ratio};
  if (!(look == layersLook_)) {
    layersLook_ = look;
    layers_ = QPixmap(QSize(int(220 * ratio), int(220 * ratio)));
    layers_.setDevicePixelRatio(ratio);
    layers_.fill(Qt::transparent);
    QPainter p(&layers_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(painter.font());
    p.translate(110, 110);
    paintRing(p, t);
    paintCore(p, t);
  }
  // Drawn unscaled: a transformed picture is a gradient-like fill that the
  // raster engine spreads over threads, several times the cost of the rest
  // of a frame. The core's slow breath (under 2 %) is left out for that.
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (state_ == State::connected && !reduceMotion_ && !isDown()) {
    // The moment within the third of a period, to the nearest step: 50 ms,
    // under half a pixel of a ripple's growth.
    constexpr double third = 2.4 / 3;
    const double within = std::fmod(t, third);
    const int step = int(std::lround((within < 0 ? within + third : within) / third * kRippleSteps)) % kRippleSteps;
    if (!(ripplesLook_ == layersLook_)) {
      ripplesLook_ = layersLook_;
      ripples_ = {};
    }
    QPixmap& frame = ripples_[std::size_t(step)];
    if (frame.isNull()) {
      frame = QPixmap(layers_.size());
      frame.setDevicePixelRatio(ratio);
      frame.fill(Qt::transparent);
      QPainter p(&frame);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(110, 110);
      paintHalo(p, step * third / kRippleSteps);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.drawPixmap(QPoint(-110, -110), layers_);
    }
    painter.drawPixmap(QPoint(-110, -110), frame);
    return;
  }
  paintHalo(painter, t);
  painter.drawPixmap(QPoint(-110, -110), layers_);
}

void ConnectButton::paintHalo(QPainter& painter, double t) const {
  const QColor colour = stateColour(state_);
  // 1. Halo.
  if (!reduceMotion_ && state_ == State::connecting) {
    double s = 1 + 0.06 * std::sin(3 * t);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colour, 0.12));
    painter.drawEllipse(QPointF(0, 0), 75 * s, 75 * s);
  } else if (!reduceMotion_ && state_ == State::connected) {
    // Each 2-point ripple as two hairlines: hairlines are drawn pixel by
    // pixel, where a wide outline becomes a large fill every frame.
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
      double p = std::fmod(i / 3.0 + t / 2.4, 1.0);
      double s = 0.95 + 0.55 * p;
      QPen hairline(withAlpha(colour, (1 - p) * 0.35), 1);
      hairline.setCosmetic(true);
      painter.setPen(hairline);
      painter.drawEllipse(QPointF(0, 0), 75 * s - 0.5, 75 * s - 0.5);
      painter.drawEllipse(QPointF(0, 0), 75 * s + 0.5, 75 * s + 0.5);
    }
  }

}

void ConnectButton::paintRing(QPainter& painter, double t) const {
  const QColor colour = stateColour(state_);
  // 2. Track ring.
  QRectF ring(-84, -84, 168, 168);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(colour, 0.12), 10, Qt::SolidLine, Qt::FlatCap));
  painter.drawEllipse(ring);

  // 3. Arc.
  if (state_ == State::connecting) {
    double angle = reduceMotion_ ? 0 : std::fmod(t * 220, 360);
    painter.save();
    painter.rotate(angle);
    QConicalGradient comet(0, 0, 0);
    comet.setColorAt(0, colour);
    comet.setColorAt(0.72, withAlpha(colour, 0));
    comet.setColorAt(1, colour);
    painter.setPen(QPen(QBrush(comet), 10, Qt::SolidLine, Qt::RoundCap));
    // From the right-hand side, 28 % of the circle clockwise.
    painter.drawArc(ring, 0, static_cast<int>(-0.28 * 360 * 16));
    painter.restore();
  } else if (state_ == State::connected) {
    QConicalGradient full(0, 0, 0);
    QColor success = tokenColour(ColourToken::success, currentScheme());
    full.setColorAt(0, success);
    full.setColorAt(0.5, palette::cyan());
    full.setColorAt(1, success);
    painter.setPen(QPen(QBrush(full), 10, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(ring);
  }

}

void ConnectButton::paintCore(QPainter& painter, double t) const {
  const QColor colour = stateColour(state_);
  // 4. Core: glow, disc, face.
  if (state_ != State::disconnected) {
    QRadialGradient glow(QPointF(0, 0), 99);
    glow.setColorAt(0.6, withAlpha(colour, 0.25));
    glow.setColorAt(1, withAlpha(colour, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(0, 0), 99, 99);
  }
  QLinearGradient disc(-72, -72, 72, 72);
  switch (state_) {
    case State::disconnected:
      disc.setColorAt(0, QColor::fromRgbF(0.42, 0.42, 0.42));
      disc.setColorAt(1, QColor::fromRgbF(0.30, 0.30, 0.30));
      break;
    case State::connecting:
      disc.setColorAt(0, tokenColour(ColourToken::warning, currentScheme()));
      disc.setColorAt(1, QColor(234, 88, 12));
      break;
    case State::connected:
      disc.setColorAt(0, tokenColour(ColourToken::success, currentScheme()));
      disc.setColorAt(0.5, palette::cyan());
      disc.setColorAt(1, palette::brandBlue());
      break;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  painter.drawEllipse(QPointF(0, 0), 72, 72);
  QLinearGradient sheen(0, -72, 0, 0);
  sheen.setColorAt(0, QColor(255, 255, 255, 71));
  sheen.setColorAt(1, QColor(255, 255, 255, 0));
  painter.setBrush(sheen);
  painter.drawEllipse(QPointF(0, 0), 72, 72);

  // Face: a spinner while connecting, else the power symbol; the caption.
  painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  if (state_ == State::connecting) {
    double angle = reduceMotion_ ? 0 : std::fmod(t * 360, 360);
    painter.save();
    painter.translate(0, -12);
    painter.rotate(angle);
    painter.drawArc(QRectF(-16, -16, 32, 32), 0, 270 * 16);
    painter.restore();
  } else {
    painter.save();
    painter.translate(0, -12);
    painter.drawArc(QRectF(-18, -18, 36, 36), 120 * 16, 300 * 16);  // open at the top
    painter.drawLine(QPointF(0, -22), QPointF(0, -4));
    painter.restore();
  }
  QFont font = painter.font();
  font.setPointSizeF(9);
  font.setWeight(QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(-60, 18, 120, 24), Qt::AlignCenter, caption(state_).toUpper());
}

}  // namespace vindle::app
