#include "app/servers/location_card.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QActionGroup>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/inspection/globe_view.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

namespace {

// A child that lets its owner paint it (in the owner's coordinates).
class PaintedOverlay final : public QWidget {
 public:
  PaintedOverlay(QWidget* parent, std::function<void(QPainter&)> paint) : QWidget(parent), paint_(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.translate(-pos());
    paint_(painter);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

}  // namespace

LocationCard::LocationCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("locationCard"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kTallest);
  globe_ = new GlobeView(this);
  globe_->setMinimumSize(kShortest, kShortest);  // as short as the card may be
  capsule_ = new PaintedOverlay(this, [this](QPainter& painter) { paintCapsule(painter); });
  capsule_->setObjectName(QStringLiteral("locationHeader"));
}

void LocationCard::placeCapsule() {
  const QRectF capsule = capsuleRect();
  capsule_->setVisible(!capsule.isEmpty());
  capsule_->setGeometry(capsule.adjusted(-1, -1, 1, 1).toAlignedRect());
  capsule_->update();
}

void LocationCard::setRoute(const QString& region, const QString& flag, const QString& name) {
  region_ = region;
  flag_ = flag;
  name_ = name;
  const QString route = region.isEmpty() ? QString() : QStringLiteral("%1 \u2192 %2 %3").arg(region, flag, name);
  setAccessibleName(route);
  capsule_->setAccessibleName(route);
  placeCapsule();
}

void LocationCard::setCardHeight(int height) {
  setFixedHeight(std::clamp(height, kShortest, kTallest));
}

void LocationCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int side = height();
  globe_->setGeometry((width() - side) / 2, 0, side, side);
  placeCapsule();
}

QFont LocationCard::capsuleFont() const {
  QFont font = typography(TextStyle::caption);
  font.setWeight(QFont::Medium);
  return font;
}

QRectF LocationCard::capsuleRect() const {
  if (region_.isEmpty()) return {};
  const QFontMetricsF metrics(capsuleFont());
  const qreal symbol = metrics.height() * 0.8;
  const qreal content = symbol + 6 + metrics.horizontalAdvance(region_) + 6 + symbol + 6 +
                        metrics.horizontalAdvance(flag_) + 6 + metrics.horizontalAdvance(name_);
  const qreal h = metrics.height() + 12;
  const qreal w = std::min(content + 24, qreal(width()) - 28);
  return QRectF(14, height() - 14 - h, std::max<qreal>(0, w), h);
}

void LocationCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColourScheme scheme = currentScheme();
  const QRectF card = QRectF(rect());
  QPainterPath clip;
  clip.addRoundedRect(card, 20, 20);
  painter.setClipPath(clip);
  QRadialGradient glow(card.center(), 240);
  glow.setColorAt(0, withAlpha(palette::brandPrimary(scheme), 0.18));
  glow.setColorAt(10.0 / 240, withAlpha(palette::brandPrimary(scheme), 0.18));
  glow.setColorAt(1, withAlpha(palette::brandPrimary(scheme), 0));
  painter.fillRect(card, glow);
}

// Painted by a child over the globe.
void LocationCard::paintCapsule(QPainter& painter) const {
  const QRectF capsule = capsuleRect();
  if (capsule.isEmpty()) return;
  const QPalette& colours = palette();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withAlpha(colours.color(QPalette::Text), 0.10), 1));
  painter.setBrush(withAlpha(colours.color(QPalette::Base), 0.85));
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  const QFont font = capsuleFont();
  const QFontMetricsF metrics(font);
  const QColor text = colours.color(QPalette::Text);
  const qreal symbol = metrics.height() * 0.8;
  qreal x = capsule.left() + 12;
  const qreal right = capsule.right() - 12;
  const qreal middle = capsule.center().y();
  auto icon = [&](const char* name) {
    symbolIcon(QString::fromLatin1(name), text, 32)
        .paint(&painter, QRectF(x, middle - symbol / 2, symbol, symbol).toRect());
    x += symbol + 6;
  };
  auto word = [&](const QString& value, bool last) {
    const qreal room = std::max<qreal>(0, right - x);
    const QString shown = last ? metrics.elidedText(value, Qt::ElideRight, room) : value;
    painter.drawText(QRectF(x, capsule.top(), room, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    x += metrics.horizontalAdvance(shown) + 6;
  };
  painter.setFont(font);
  painter.setPen(text);
  icon("location.fill");
  word(region_, false);
  icon("arrow.right");
  word(flag_, false);
  word(name_, true);
}

}  // namespace vindle::app
