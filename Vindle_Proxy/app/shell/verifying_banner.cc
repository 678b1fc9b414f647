#include "app/shell/verifying_banner.h"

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

// An indeterminate spinner: a three-quarter arc turning in the brand colour.
class VerifyingBanner::Spinner final : public QWidget {
 public:
  Spinner(QTimer& timer, QWidget* parent) : QWidget(parent), timer_(timer) {
    setFixedSize(16, 16);  // four fifths of the usual 20
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(withAlpha(brandPrimary(currentScheme()), 0.2), 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(brandPrimary(currentScheme()), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, -angle_ * 16, 270 * 16);
  }

 private:
  QTimer& timer_;
  int angle_ = 0;
};

VerifyingBanner::VerifyingBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("verifyingBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(new Spinner(spin_, this), 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* title = new QLabel(tr("Verifying Server"), this);
  title->setFont(typography(TextStyle::captionBold));
  lines->addWidget(title);
  auto* detail = new QLabel(tr("Checking the proxy is reachable before connecting\u2026"), this);
  detail->setObjectName(QStringLiteral("verifyingDetail"));
  detail->setWordWrap(true);
  QFont small = typography(TextStyle::caption);
  if (small.pixelSize() > 0) small.setPixelSize(std::max(9, small.pixelSize() * 9 / 10));
  else small.setPointSizeF(small.pointSizeF() * 0.9);
  detail->setFont(small);
  detail->setMaximumHeight(QFontMetrics(small).lineSpacing() * 2 + 2);  // two lines at most
  detail->setStyleSheet(QStringLiteral("color:%1;").arg(textSecondary(currentScheme()).name(QColor::HexArgb)));
  lines->addWidget(detail);
  row->addLayout(lines, 1);
  spin_.setInterval(80);
  tickWhileShown(this, &spin_);
  hide();
}

void VerifyingBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor brand = brandPrimary(currentScheme());
  QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(withAlpha(brand, 0.12));
  painter.setPen(QPen(withAlpha(brand, 0.30), 1));
  painter.drawRoundedRect(box, 12, 12);
}

}  // namespace vindle::app
