#include "app/profiles/profile_row_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QToolTip>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app_models/profiles/profile_rows_model.h"

namespace vindle::app {

namespace {

using namespace palette;
using ProfileRowRoles = ProfileRowsModel;
using CardAccessory = ProfileCardLook::Accessory;

constexpr int kCardPadding = 16;
constexpr int kCardButton = 32;
constexpr int kCardButtonGap = 8;
constexpr int kCardLineGap = 6;

// Where everything of one card goes, laid out as the card's rows and columns
// would be: the status symbol at the top left, the text block beside it, the
// buttons centred on the right.
struct ProfileCardLayout {
  QRect card;
  QRect status, name, accessory, summary, bar, quota, line;
  QRect update, details, remove;  // `update` is empty without a subscription
};

int cardWrappedHeight(const QFont& font, int width, const QString& text) {
  return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), Qt::TextWordWrap, text).height();
}

QSize cardAccessorySize(CardAccessory accessory) {
  switch (accessory) {
    case CardAccessory::spinner: return {48, 6};
    case CardAccessory::errorBadge:
    case CardAccessory::activeBadge: {
      const QFontMetrics metrics(typography(TextStyle::caption2Bold));
      const QString text = accessory == CardAccessory::errorBadge ? QStringLiteral("!") : ProfileRowDelegate::tr("ACTIVE");
      return {metrics.horizontalAdvance(text) + 12, metrics.height() + 4};
    }
    case CardAccessory::none: break;
  }
  return {};
}

// The text block's rows stacked from `top`; gives where the block ends.
int cardStackText(ProfileCardLayout& parts, const QModelIndex& index, int left, int width, int top) {
  const auto accessory = CardAccessory(index.data(ProfileRowRoles::accessoryRole).toInt());
  const QSize badge = cardAccessorySize(accessory);
  const int nameWidth = badge.isEmpty() ? width : width - badge.width() - 8;
  const int nameHeight = cardWrappedHeight(typography(TextStyle::body), nameWidth, index.data().toString());
  const int header = std::max(nameHeight, badge.height());
  parts.name = QRect(left, top, nameWidth, header);
  if (!badge.isEmpty())
    parts.accessory = QRect(QPoint(left + width - badge.width(), top + (header - badge.height()) / 2), badge);
  int y = top + header + kCardLineGap;
  const QFont caption = typography(TextStyle::caption);
  parts.summary = QRect(left, y, width, cardWrappedHeight(caption, width, index.data(ProfileRowRoles::summaryRole).toString()));
  y = parts.summary.bottom() + 1;
  const QString quota = index.data(ProfileRowRoles::quotaRole).toString();
  if (!quota.isEmpty()) {
    parts.bar = QRect(left, y + kCardLineGap, width, 6);
    parts.quota = QRect(left, parts.bar.bottom() + 1 + kCardLineGap, width, cardWrappedHeight(caption, width, quota));
    y = parts.quota.bottom() + 1;
  }
  const QVariant line = index.data(ProfileRowRoles::statusRole);
  if (line.isValid()) {
    parts.line = QRect(left, y + kCardLineGap, width, cardWrappedHeight(caption, width, line.toString()));
    y = parts.line.bottom() + 1;
  }
  return y;
}

ProfileCardLayout profileCardLayout(const QRect& cell, const QModelIndex& index) {
  ProfileCardLayout parts;
  const bool subscribed = index.data(ProfileRowRoles::subscribedRole).toBool();
  const int buttons = subscribed ? 3 : 2;
  const int actionsWidth = buttons * kCardButton + (buttons - 1) * kCardButtonGap;
  const int left = cell.left() + kCardPadding;
  const int top = cell.top() + kCardPadding;
  parts.status = QRect(left, top, 24, 24);
  const int textLeft = parts.status.right() + 1 + 12;
  const int textWidth = cell.width() - 2 * kCardPadding - 24 - 12 - 12 - actionsWidth;
  const int textBottom = cardStackText(parts, index, textLeft, textWidth, top);
  const int content = std::max({textBottom - top, kCardButton, 24});
  parts.card = QRect(cell.left(), cell.top(), cell.width(), content + 2 * kCardPadding);
  const int buttonTop = top + (content - kCardButton) / 2;
  int x = cell.right() + 1 - kCardPadding - actionsWidth;
  auto next = [&] {
    const QRect place(x, buttonTop, kCardButton, kCardButton);
    x += kCardButton + kCardButtonGap;
    return place;
  };
  if (subscribed) parts.update = next();
  parts.details = next();
  parts.remove = next();
  return parts;
}

QRect cardCellOf(const QStyleOptionViewItem& option, const QModelIndex& index) {
  QRect cell = option.rect;
  if (index.row() + 1 < index.model()->rowCount(index.parent())) cell.setBottom(cell.bottom() - ProfileRowDelegate::kGap);
  return cell;
}

void paintCardButton(QPainter& painter, const QRect& place, const QString& symbol, bool enabled, ColourScheme scheme) {
  const QIcon icon = symbolIcon(symbol, brandPrimary(scheme), 40);
  const QRect square(place.center().x() - 9, place.center().y() - 9, 20, 20);
  icon.paint(&painter, square, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
}

// The update's busy bar: a segment sliding along the track, its place from
// the clock (the list repaints updating rows while they last).
void paintCardSpinner(QPainter& painter, const QRect& place, ColourScheme scheme) {
  constexpr qint64 kPeriod = 1200;
  const double phase = double(QDateTime::currentMSecsSinceEpoch() % kPeriod) / kPeriod;
  const QRectF track(place);
  const qreal radius = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(brandPrimary(scheme), 0.18));
  painter.drawRoundedRect(track, radius, radius);
  const qreal segment = track.width() * 0.4;
  QRectF moving(track.left() - segment + phase * (track.width() + segment), track.top(), segment, track.height());
  moving = moving.intersected(track);
  if (moving.isEmpty()) return;
  painter.setBrush(brandPrimary(scheme));
  painter.drawRoundedRect(moving, radius, radius);
}

void paintCardAccessory(QPainter& painter, const QRect& place, CardAccessory accessory, ColourScheme scheme) {
  if (accessory == CardAccessory::spinner) {
    paintCardSpinner(painter, place, scheme);
    return;
  }
  const bool error = accessory == CardAccessory::errorBadge;
  painter.setPen(Qt::NoPen);
  painter.setBrush(error ? systemRed(scheme) : brandPrimary(scheme));
  painter.drawRoundedRect(QRectF(place), place.height() / 2.0, place.height() / 2.0);
  painter.setPen(onAccent());
  painter.setFont(typography(TextStyle::caption2Bold));
  painter.drawText(place.adjusted(6, 2, -6, -2), Qt::AlignCenter | Qt::TextSingleLine,
                   error ? QStringLiteral("!") : ProfileRowDelegate::tr("ACTIVE"));
}

void paintCardQuotaBar(QPainter& painter, const QRect& place, double used, const QWidget* view) {
  QStyleOptionProgressBar bar;
  bar.rect = place;
  bar.minimum = 0;
  bar.maximum = 1000;
  bar.progress = int(used * 1000);
  bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
  bar.palette = view ? view->palette() : QApplication::palette();
  QStyle* style = view ? view->style() : QApplication::style();
  // Drawn as the style draws a bar widget: on a painter of its own settings.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setClipRect(place, Qt::IntersectClip);
  style->drawControl(QStyle::CE_ProgressBar, &bar, &painter, view);
  painter.restore();
}

void paintCardText(QPainter& painter, const QRect& place, TextStyle style, const QColor& colour, const QString& text) {
  // Each text inside its own box, as a label keeps it.
  painter.save();
  painter.setClipRect(place, Qt::IntersectClip);
  painter.setFont(typography(style));
  painter.setPen(colour);
  painter.drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
  painter.restore();
}

}  // namespace

ProfileRowDelegate::ProfileRowDelegate(ControlClicked clicked, QObject* parent)
    : QStyledItemDelegate(parent), clicked_(std::move(clicked)) {}

QSize ProfileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The list lays its rows out at its own width; a caller measuring for
  // another width says it in the option.
  int width = option.rect.width();
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  if (width <= 0 && view) width = view->viewport()->width();
  const QRect cell(0, 0, width, 0);
  const bool last = index.row() + 1 >= index.model()->rowCount(index.parent());
  return {width, profileCardLayout(cell, index).card.height() + (last ? 0 : kGap)};
}

void ProfileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const ProfileCardLayout parts = profileCardLayout(cardCellOf(option, index), index);
  const bool active = index.data(ProfileRowRoles::activeRole).toBool();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setClipRect(parts.card);  // the card's shadow stays inside its row, the gap stays clear
  const QRectF box = QRectF(parts.card).adjusted(1, 1, -1, -1);
  paintCardSurface(*painter, box, false, scheme);
  if (active) {
    painter->setPen(QPen(brandPrimary(scheme), 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(box, 12, 12);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(withAlpha(brandPrimary(scheme), 0.6), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
  }
  symbolIcon(active ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
             active ? brandPrimary(scheme) : textTertiary(scheme), 48)
      .paint(painter, parts.status);
  const QColor text = option.palette.color(QPalette::Active, QPalette::WindowText);
  paintCardText(*painter, parts.name, TextStyle::body, text, index.data().toString());
  if (!parts.accessory.isEmpty())
    paintCardAccessory(*painter, parts.accessory, CardAccessory(index.data(ProfileRowRoles::accessoryRole).toInt()), scheme);
  paintCardText(*painter, parts.summary, TextStyle::caption, textSecondary(scheme), index.data(ProfileRowRoles::summaryRole).toString());
  if (!parts.bar.isEmpty()) {
    paintCardQuotaBar(*painter, parts.bar, index.data(ProfileRowRoles::usedFractionRole).toDouble(), option.widget);
    paintCardText(*painter, parts.quota, TextStyle::caption, textTertiary(scheme), index.data(ProfileRowRoles::quotaRole).toString());
  }
  if (!parts.line.isEmpty()) {
    const QColor colour = index.data(ProfileRowRoles::statusIsErrorRole).toBool() ? systemRed(scheme) : textTertiary(scheme);
    paintCardText(*painter, parts.line, TextStyle::caption, colour, index.data(ProfileRowRoles::statusRole).toString());
  }
  if (!parts.update.isEmpty())
    paintCardButton(*painter, parts.update, QStringLiteral("arrow.clockwise"), !index.data(ProfileRowRoles::updatingRole).toBool(),
                    scheme);
  paintCardButton(*painter, parts.details, QStringLiteral("info.circle"), true, scheme);
  paintCardButton(*painter, parts.remove, QStringLiteral("trash"), true, scheme);
  painter->restore();
}

// A click is taken where it was pressed and released over the same control:
// a button, or the rest of the card (which activates the profile).
bool ProfileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return QStyledItemDelegate::editorEvent(event, model, option, index);
  const ProfileCardLayout parts = profileCardLayout(cardCellOf(option, index), index);
  const QPoint at = mouse->position().toPoint();
  if (!parts.card.contains(at)) return false;
  if (type == QEvent::MouseButtonPress) {
    pressed_ = index;
    return false;  // the view still makes the row current
  }
  const bool same = pressed_ == index;
  pressed_ = QPersistentModelIndex();
  if (!same) return false;
  if (!parts.update.isEmpty() && parts.update.contains(at)) {
    if (!index.data(ProfileRowRoles::updatingRole).toBool()) clicked_(index, Control::update);
  } else if (parts.details.contains(at)) {
    clicked_(index, Control::details);
  } else if (parts.remove.contains(at)) {
    clicked_(index, Control::remove);
  } else {
    clicked_(index, Control::activate);
  }
  return true;
}

bool ProfileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const ProfileCardLayout parts = profileCardLayout(cardCellOf(option, index), index);
  const QString name = index.data().toString();
  QString tip;
  if (!parts.update.isEmpty() && parts.update.contains(event->pos())) tip = tr("Update %1").arg(name);
  else if (parts.details.contains(event->pos())) tip = tr("Details for %1").arg(name);
  else if (parts.remove.contains(event->pos())) tip = tr("Delete %1").arg(name);
  if (tip.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip, view);
  return true;
}

std::vector<NamedItemParts::Part> ProfileRowDelegate::namedParts(const QRect& cell, const QModelIndex& index) const {
  QRect own = cell;
  if (index.row() + 1 < index.model()->rowCount(index.parent())) own.setBottom(own.bottom() - kGap);
  const ProfileCardLayout parts = profileCardLayout(own.translated(-cell.topLeft()), index);
  const QString name = index.data().toString();
  std::vector<Part> named{
      {QStringLiteral("activateProfile.") + name, parts.name.united(parts.summary)},
      {QStringLiteral("profileDetails.") + name, parts.details},
      {QStringLiteral("deleteProfile.") + name, parts.remove},
  };
  if (!parts.update.isEmpty()) named.push_back({QStringLiteral("updateProfile.") + name, parts.update});
  return named;
}

QStringList ProfileRowDelegate::shownTexts(const QModelIndex& index) const {
  QStringList texts{index.data().toString(), index.data(ProfileRowRoles::summaryRole).toString()};
  const auto accessory = CardAccessory(index.data(ProfileRowRoles::accessoryRole).toInt());
  if (accessory == CardAccessory::activeBadge) texts << tr("ACTIVE");
  for (int role : {int(ProfileRowRoles::quotaRole), int(ProfileRowRoles::statusRole)}) {
    const QString text = index.data(role).toString();
    if (!text.isEmpty()) texts << text;
  }
  return texts;
}

}  // namespace vindle::app
