#include "app/providers/provider_logo.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QClipboard>
#include <QComboBox>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QPixmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "providers/connect_link.h"

namespace vindle::app {

namespace {

QColor accentColour(const providers::Provider& provider) {
  const QColor colour(QString::fromStdString(providers::accentHex(provider)));
  return colour.isValid() ? colour : palette::brandPrimary(currentScheme());
}

}  // namespace

// ---- Logo ------------------------------------------------------------------

ProviderLogo::ProviderLogo(const providers::Provider& provider, int size, QWidget* parent)
    : QWidget(parent), tint_(accentColour(provider)), monogram_(QString::fromStdString(providers::monogram(provider))) {
  setFixedSize(size, size);
}

void ProviderLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = width();
  const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(withAlpha(tint_, 0.28), 1));
  painter.setBrush(withAlpha(tint_, 0.16));
  painter.drawRoundedRect(tile, 0.26 * side, 0.26 * side);
  QFont font = typography(TextStyle::headline);
  font.setBold(true);
  font.setPixelSize(static_cast<int>(0.36 * side));
  painter.setFont(font);
  painter.setPen(tint_);
  painter.drawText(rect().adjusted(0.12 * side, 0, -0.12 * side, 0), Qt::AlignCenter, monogram_);
}
}  // namespace vindle::app
