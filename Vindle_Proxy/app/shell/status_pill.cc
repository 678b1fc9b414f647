#include "app/shell/status_pill.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/shell/design_tokens.h"
#include "app/shell/glass_surface.h"
#include "app/inspection/globe_view.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/inspection/traffic_wave_view.h"

namespace vindle::app {

using namespace palette;

namespace {
// The dot's centre from the pill's left edge, and the pulse ring's largest
// radius with its stroke.
constexpr int kDotCentre = 22;
constexpr int kHaloRadius = 11;
}  // namespace

// Ten frames a second: the halo grows by a third of a pixel a frame.
StatusPill::StatusPill(std::function<double()> clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)), tick_(this, 100) {}

void StatusPill::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the halo moves; the capsule and the text stay as they are.
  tick_.setDirtyArea(QRect(kDotCentre - kHaloRadius - 1, 0, 2 * kHaloRadius + 2, height()));
}

void StatusPill::setState(const QString& text, const QColor& dot, bool pulsing) {
  if (text == text_ && dot == dot_ && pulsing == pulsing_) return;
  text_ = text;
  dot_ = dot;
  pulsing_ = pulsing;
  setAccessibleName(text);
  // A frozen clock (the gallery) draws one still moment.
  tick_.setMoving(pulsing_ && !clock_);
  updateGeometry();
  update();
}

QSize StatusPill::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text_) + 20 + 8 + 24, std::max(20, fontMetrics().height()) + 12};
}

void StatusPill::paintEvent(QPaintEvent* event) {
  const qreal ratio = devicePixelRatioF();
  const QColor border = withAlpha(palette().color(QPalette::Text), 0.10);
  const QColor fill = withAlpha(palette().color(QPalette::Base), 0.85);
  const Look capsuleLook{size(), ratio, border.rgba(), fill.rgba()};
  if (!(capsuleLook == capsuleLook_)) {
    capsuleLook_ = capsuleLook;
    capsule_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    capsule_.setDevicePixelRatio(ratio);
    capsule_.fill(Qt::transparent);
    QPainter draw(&capsule_);
    draw.setRenderHint(QPainter::Antialiasing);
    QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    draw.setPen(QPen(border, 1));
    draw.setBrush(fill);
    draw.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), capsule_);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(kDotCentre, height() / 2.0);
  if (pulsing_) {
    // The ring, 2 wide, grows from the dot's 8 to 20 across and fades from
    // 60 % to nothing once every 1.6 s.
    const double seconds = clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const int step = int(std::lround(std::fmod(seconds, 1.6) / 1.6 * kRingSteps)) % kRingSteps;
    // Whole pixels for the picture's corner; the centre's fraction is in
    // the picture.
    const int extent = 2 * kHaloRadius + 2;
    const QPoint corner(int(std::floor(centre.x() - extent / 2.0)), int(std::floor(centre.y() - extent / 2.0)));
    // The centre's place in the picture follows the height.
    const Look ringsLook{size(), ratio, dot_.rgba(), 0};
    if (!(ringsLook == ringsLook_)) {
      ringsLook_ = ringsLook;
      rings_ = {};
    }
    QImage& ring = rings_[std::size_t(step)];
    if (ring.isNull()) {
      const double phase = double(step) / kRingSteps;
      ring = QImage(QSize(int(std::ceil(extent * ratio)), int(std::ceil(extent * ratio))),
                    QImage::Format_ARGB32_Premultiplied);
      ring.setDevicePixelRatio(ratio);
      ring.fill(Qt::transparent);
      QPainter draw(&ring);
      draw.setRenderHint(QPainter::Antialiasing);
      draw.setPen(QPen(withAlpha(dot_, 0.6 * (1 - phase)), 2));
      draw.setBrush(Qt::NoBrush);
      const double radius = 4 + 6 * phase;
      draw.drawEllipse(centre - QPointF(corner), radius, radius);
      draw.setPen(Qt::NoPen);
      draw.setBrush(dot_);
      draw.drawEllipse(centre - QPointF(corner), 4, 4);
    }
    painter.drawImage(QPointF(corner), ring);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot_);
    painter.drawEllipse(centre, 4, 4);
  }
  // A frame repaints the halo alone; the text is laid out only when some
  // of it is to be painted.
  const QRectF label(12 + 20 + 8, 0, width() - 40 - 12, height());
  if (!event->rect().intersects(label.toAlignedRect())) return;
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.setFont(font());
  painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace vindle::app
