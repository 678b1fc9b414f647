#include "app/shell/server_card.h"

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

ServerCard::ServerCard(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(88);
}

void ServerCard::setState(const ServerCardState& state, const QColor& accent, bool connected) {
  // The dashboard passes the card once a second; an unchanged card is not
  // repainted.
  auto same = [](const ServerCardState& a, const ServerCardState& b) {
    return a.localMode == b.localMode && a.flag == b.flag && a.name == b.name && a.protocol == b.protocol &&
           a.address == b.address && a.chip == b.chip && a.latencyBand == b.latencyBand &&
           a.latencyText == b.latencyText;
  };
  if (same(state, state_) && accent == accent_ && connected == connected_ && !text().isEmpty()) return;
  state_ = state;
  accent_ = accent;
  connected_ = connected;
  setText(state.localMode ? tr("Local Mode") : state.name);
  update();
}

void ServerCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colours = palette();
  const QColor text = colours.color(QPalette::Text);
  const QColor secondary = colours.color(QPalette::PlaceholderText);
  QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor base = colours.color(QPalette::Base);
  painter.setPen(QPen(withAlpha(accent_, connected_ ? 0.5 : (hasFocus() || underMouse() ? 0.4 : 0.22)), 1));
  painter.setBrush(base);
  painter.drawRoundedRect(card, 16, 16);
  painter.setBrush(withAlpha(accent_, 0.08));
  painter.drawRoundedRect(card, 16, 16);
  if (showsFocusFrame(this)) paintFocusFrame(painter, QRectF(rect()), 17, colours);

  // The flag (or the local-mode shield) on a round badge.
  QRectF badge(card.left() + 16, card.center().y() - 22, 44, 44);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(accent_, 0.15));
  painter.drawEllipse(badge);
  if (state_.localMode || state_.flag.isEmpty()) {
    symbolIcon(state_.localMode ? QStringLiteral("shield.checkered") : QStringLiteral("globe.americas"), accent_, 48)
        .paint(&painter, badge.adjusted(10, 10, -10, -10).toRect());
  } else {
    QFont flagFont = font();
    flagFont.setPixelSize(22);
    painter.setFont(flagFont);
    painter.setPen(text);
    painter.drawText(badge, Qt::AlignCenter, state_.flag);
  }

  const qreal left = badge.right() + 14;
  const qreal right = card.right() - 36;
  symbolIcon(QStringLiteral("chevron.right"), secondary, 32)
      .paint(&painter, QRect(int(card.right()) - 30, int(card.center().y()) - 8, 16, 16));
  QFont headline = font();
  headline.setWeight(QFont::DemiBold);
  headline.setPointSizeF(headline.pointSizeF() * 1.1);
  QFont caption = font();
  caption.setPointSizeF(caption.pointSizeF() * 0.9);
  QFont captionBold = caption;
  captionBold.setWeight(QFont::DemiBold);
  const QFontMetrics headlineMetrics(headline), captionMetrics(caption), boldMetrics(captionBold);

  // A capsule of `label` in `colour` at (x, y); returns its right edge.
  auto capsule = [&](qreal x, qreal y, const QString& label, const QColor& colour, const QFont& capsuleFont) {
    const QFontMetrics metrics(capsuleFont);
    QRectF pill(x, y, metrics.horizontalAdvance(label) + 16, metrics.height() + 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colour, 0.12));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(colour);
    painter.setFont(capsuleFont);
    painter.drawText(pill, Qt::AlignCenter, label);
    return pill.right();
  };

  if (state_.localMode) {
    painter.setFont(headline);
    painter.setPen(text);
    painter.drawText(QRectF(left, card.top() + 18, right - left, headlineMetrics.height()), Qt::AlignLeft,
                     tr("Local Mode"));
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRectF(left, card.top() + 22 + headlineMetrics.height(), right - left, captionMetrics.height()),
                     Qt::AlignLeft,
                     captionMetrics.elidedText(tr("No proxy \u00b7 Ad-Block & DNS active"), Qt::ElideRight,
                                               int(right - left)));
    return;
  }
  // Line 1: the name; line 2: the protocol capsule and the address; line 3:
  // the chip and the latency badge.
  const qreal line1 = card.top() + 10;
  painter.setFont(headline);
  painter.setPen(text);
  painter.drawText(QRectF(left, line1, right - left, headlineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   headlineMetrics.elidedText(state_.name, Qt::ElideRight, int(right - left)));
  const qreal line2 = line1 + headlineMetrics.height() + 2;
  qreal x = capsule(left, line2, state_.protocol, accent_, captionBold) + 8;
  painter.setFont(caption);
  painter.setPen(secondary);
  painter.drawText(QRectF(x, line2, std::max<qreal>(0, right - x), boldMetrics.height() + 6),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   captionMetrics.elidedText(state_.address, Qt::ElideMiddle, int(std::max<qreal>(0, right - x))));
  const qreal line3 = line2 + boldMetrics.height() + 10;
  QString chip;
  QColor chipColour;
  switch (state_.chip) {
    case ServerCardState::Chip::connecting:
      chip = tr("Connecting");
      chipColour = palette::warning();
      break;
    case ServerCardState::Chip::active:
      chip = tr("Active proxy");
      chipColour = palette::success();
      break;
    case ServerCardState::Chip::selected:
      chip = tr("Selected");
      chipColour = accent_;
      break;
  }
  x = capsule(left, line3, chip, chipColour, captionBold) + 8;
  QColor latency = secondary;
  switch (state_.latencyBand) {
    case ServerCardState::Latency::good: latency = palette::success(); break;
    case ServerCardState::Latency::fair: latency = palette::warning(); break;
    case ServerCardState::Latency::poor:
    case ServerCardState::Latency::offline: latency = palette::danger(); break;
    case ServerCardState::Latency::none: break;
  }
  if (state_.latencyBand == ServerCardState::Latency::none) {
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRectF(x, line3, std::max<qreal>(0, right - x), boldMetrics.height() + 6),
                     Qt::AlignLeft | Qt::AlignVCenter, state_.latencyText);
  } else {
    capsule(x, line3, state_.latencyText, latency, captionBold);
  }
}

}  // namespace vindle::app
