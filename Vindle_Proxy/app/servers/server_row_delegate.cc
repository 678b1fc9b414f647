#include "app/servers/server_row_delegate.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app_models/servers/latency_band.h"
#include "app_models/servers/server_list_model.h"
#include "app_models/servers/server_rows_model.h"

namespace vindle::app {

namespace {

using namespace palette;
using Rows = ServerRowsModel;

Rows::Kind kindOf(const QModelIndex& index) { return Rows::Kind(index.data(Rows::kindRole).toInt()); }

QColor bandColour(LatencyBand band, ColourScheme scheme) {
  switch (band) {
    case LatencyBand::good: return success();
    case LatencyBand::fair: return warning();
    case LatencyBand::poor:
    case LatencyBand::offline: return systemRed(scheme);
    case LatencyBand::none: break;
  }
  return {};
}

// The trailing controls of a server row inside its rounded area `r`, right
// to left: the actions menu, the default mark, the re-test button (none
// while a test runs). Each button takes clicks over 44 points.
struct RowControls {
  QRectF actions, mark, retest;
  qreal right;  // where the latency badge ends
};

RowControls rowControls(const QRectF& r, bool isDefault, bool testing) {
  RowControls controls;
  controls.actions = QRectF(r.right() - 44, r.center().y() - 22, 44, 44);
  qreal right = controls.actions.left();
  if (isDefault) {
    controls.mark = QRectF(right - 28, r.center().y() - 11, 22, 22);
    right -= 30;
  }
  if (!testing) {
    controls.retest = QRectF(right - 44, r.center().y() - 22, 44, 44);
    right = controls.retest.left();
  }
  controls.right = right;
  return controls;
}

RowControls rowControls(const QRectF& r, const QModelIndex& index) {
  return rowControls(r, index.data(Rows::defaultRole).toBool(), index.data(Rows::testingRole).toBool());
}

QRect centredSquare(const QRectF& frame, int side) {
  return QRect(int(frame.center().x()) - side / 2, int(frame.center().y()) - side / 2, side, side);
}

}  // namespace

ServerRowDelegate::ServerRowDelegate(ControlClicked control, QObject* parent)
    : QStyledItemDelegate(parent), control_(std::move(control)) {}

bool ServerRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (kindOf(index) != Rows::Kind::server || !index.data(Rows::serverIdRole).isValid()) {
    if (type != QEvent::MouseButtonRelease) pressedOnControl_ = false;
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
  const RowControls controls = rowControls(QRectF(option.rect).adjusted(8, 2, -8, -2), index);
  const QPointF at = mouse->position();
  const bool onActions = controls.actions.contains(at);
  const bool onRetest = !controls.retest.isEmpty() && controls.retest.contains(at);
  if (type != QEvent::MouseButtonRelease) pressedOnControl_ = onActions || onRetest;
  if (!onActions && !onRetest) return QStyledItemDelegate::editorEvent(event, model, option, index);
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) control_(index, onActions, at.toPoint());
  return true;
}

QSize ServerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {option.rect.width(), kindOf(index) == Rows::Kind::section ? 30 : 54};
}

void ServerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const Rows::Kind kind = kindOf(index);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF r = option.rect.adjusted(8, 2, -8, -2);
  if (kind != Rows::Kind::section && (option.state & QStyle::State_Selected)) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(brandPrimary(scheme), 0.10));
    painter->drawRoundedRect(r, 8, 8);
  }
  painter->setPen(palette::textPrimary(scheme));
  switch (kind) {
    case Rows::Kind::section: paintSection(*painter, r, index); break;
    case Rows::Kind::localOnly: paintLocalOnly(*painter, r, index); break;
    case Rows::Kind::server:
      if (index.data(Rows::serverIdRole).isValid()) paintServer(*painter, r, index);
      break;
  }
  painter->restore();
}

void ServerRowDelegate::paintSection(QPainter& painter, const QRectF& r, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  painter.setFont(typography(TextStyle::captionBold));
  painter.setPen(textSecondary(scheme));
  painter.drawText(r.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignBottom, index.data(Qt::DisplayRole).toString());
  const QString count = index.data(Rows::countRole).toString();
  if (!count.isEmpty()) painter.drawText(r, Qt::AlignRight | Qt::AlignBottom, count);
}

void ServerRowDelegate::paintLocalOnly(QPainter& painter, const QRectF& r, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  QRectF icon(r.left() + 4, r.center().y() - 16, 32, 32);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(brandPrimary(scheme), 0.10));
  painter.drawEllipse(icon);
  symbolIcon(QStringLiteral("shield.checkered"), brandPrimary(scheme), 40)
      .paint(&painter, icon.adjusted(7, 7, -7, -7).toRect());
  QRectF text = r.adjusted(48, 6, -40, -6);
  painter.setPen(palette::textPrimary(scheme));
  painter.setFont(typography(TextStyle::body));
  painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, QObject::tr("Local Only"));
  painter.setFont(typography(TextStyle::caption));
  painter.setPen(textSecondary(scheme));
  painter.drawText(text, Qt::AlignLeft | Qt::AlignBottom, QObject::tr("Ad-Block & DNS only \u2014 no proxy server"));
  if (index.data(Rows::defaultRole).toBool()) {
    symbolIcon(QStringLiteral("checkmark.circle.fill"), success(), 40)
        .paint(&painter, QRect(int(r.right()) - 30, int(r.center().y()) - 11, 22, 22));
  }
}

qreal ServerRowDelegate::paintBadge(QPainter& painter, const QRectF& r, qreal right, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  QString badge;
  QColor badgeColour;
  if (index.data(Rows::testingRole).toBool()) {
    badge = QObject::tr("Testing\u2026");
    badgeColour = textSecondary(scheme);
  } else {
    const QVariant value = index.data(Rows::latencyRole);
    const auto latency = value.isValid() ? std::optional<std::int64_t>(value.toLongLong()) : std::nullopt;
    const LatencyBand band = ServerListModel::latencyBand(latency);
    if (band == LatencyBand::offline) badge = QObject::tr("Offline");
    else if (band != LatencyBand::none) badge = ServerListModel::latencyText(*latency);
    badgeColour = bandColour(band, scheme);
  }
  if (badge.isEmpty()) return right;
  QFont font = typography(TextStyle::captionBold);
  painter.setFont(font);
  int width = QFontMetrics(font).horizontalAdvance(badge) + 16;
  QRectF pill(right - width, r.center().y() - 10, width, 20);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(badgeColour, 0.12));
  painter.drawRoundedRect(pill, 10, 10);
  painter.setPen(badgeColour);
  painter.drawText(pill, Qt::AlignCenter, badge);
  return pill.left() - 8;
}

void ServerRowDelegate::paintServer(QPainter& painter, const QRectF& r, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  QRectF flag(r.left(), r.top(), 36, r.height());
  painter.setFont(typography(TextStyle::title));
  painter.drawText(flag, Qt::AlignCenter, index.data(Rows::flagRole).toString());
  const bool testing = index.data(Rows::testingRole).toBool();
  const bool isDefault = index.data(Rows::defaultRole).toBool();
  const RowControls controls = rowControls(r, isDefault, testing);
  symbolIcon(QStringLiteral("ellipsis.circle"), brandPrimary(scheme), 40)
      .paint(&painter, centredSquare(controls.actions, 22));
  if (isDefault) {
    QIcon mark = index.data(Rows::connectedRole).toBool()
                     ? symbolIcon(QStringLiteral("bolt.horizontal.circle.fill"), success(), 40)
                     : symbolIcon(QStringLiteral("checkmark.circle.fill"), brandPrimary(scheme), 40);
    mark.paint(&painter, controls.mark.toRect());
  }
  if (!testing) {
    const QRectF circle = centredSquare(controls.retest, 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(brandPrimary(scheme), 0.12));
    painter.drawEllipse(circle);
    symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"), brandPrimary(scheme), 32)
        .paint(&painter, centredSquare(controls.retest, 16));
  }
  const qreal right = paintBadge(painter, r, controls.right, index);
  QRectF text(flag.right() + 8, r.top() + 6, right - flag.right() - 12, r.height() - 12);
  painter.setPen(palette::textPrimary(scheme));
  QFont headline = typography(TextStyle::headline);
  painter.setFont(headline);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignTop,
                   QFontMetrics(headline).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                     int(text.width())));
  QFont detail = typography(TextStyle::caption);
  painter.setFont(detail);
  painter.setPen(textSecondary(scheme));
  painter.drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                   QFontMetrics(detail).elidedText(index.data(Rows::detailRole).toString(), Qt::ElideMiddle,
                                                   int(text.width())));
}

}  // namespace vindle::app
