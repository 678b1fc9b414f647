#include "app/servers/groups/group_row_delegate.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "app/servers/fitted_tree_view.h"
#include "app/servers/groups/latency_chip.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app_models/servers/groups/group_rows_model.h"

namespace vindle::app {

namespace {

using GroupRoles = GroupRowsModel;

// The card look: one card per group, 8 apart.
constexpr int kGroupCardGap = 8;
constexpr int kGroupCardLines = 6;     // between the two lines
constexpr int kGroupCardEdge = 2;      // above and below the lines
constexpr int kGroupArrow = 14;        // the "in use" arrow and the room it takes
constexpr int kGroupArrowBox = kGroupArrow + 4;
constexpr int kGroupPillSide = 8;      // the type pill's padding
constexpr int kGroupPillTop = 3;
// The compact look: rows 4 apart.
constexpr int kGroupCompactGap = 4;
constexpr int kGroupCompactEdge = 4;
constexpr int kGroupIcon = 20;
constexpr int kGroupIconBox = kGroupIcon + 4;
constexpr int kGroupItemGap = 8;
constexpr int kGroupCompactItemGap = 12;
constexpr int kGroupTextGap = 2;

PaintedChip groupChip(const QModelIndex& index) {
  return {LatencyChip::State(index.data(GroupRoles::chipStateRole).toInt()), index.data(GroupRoles::chipTextRole).toString(),
          ChipBand(index.data(GroupRoles::chipBandRole).toInt())};
}

bool isLastGroup(const QModelIndex& index) { return index.row() + 1 >= index.model()->rowCount(index.parent()); }

int groupCardPadding() { return shadowMargin(cardShadow(false)) + spacing::l; }

QSize groupPillSize(const QString& text) {
  const QFontMetrics metrics(typography(TextStyle::caption2Bold));
  return {metrics.horizontalAdvance(text) + 2 * kGroupPillSide, metrics.height() + 2 * kGroupPillTop};
}

int groupFirstLine(const QModelIndex& index) {
  return std::max(textLineHeight(TextStyle::body),
                  groupPillSize(index.data(GroupRoles::typeRole).toString()).height());
}

int groupSecondLine(const QModelIndex& index) {
  return std::max({textLineHeight(TextStyle::caption), kGroupArrow,
                   latencyChipSize(groupChip(index)).height()});
}

int groupCompactText() {
  return textLineHeight(TextStyle::body) + kGroupTextGap +
         textLineHeight(TextStyle::caption);
}

// Text at `left` of the line from `top` of `height`, centred on it; where it ends.
int groupLineText(QPainter& painter, const QString& text, TextStyle style, const QColor& colour, int left, int top,
             int height, int width) {
  const QFont font = typography(style);
  const QFontMetrics metrics(font);
  const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QRect(left, top, std::max(0, width), height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   shown);
  // As far as a label of that text would reach.
  return left + metrics.boundingRect(QRect(0, 0, 10000, 1000), Qt::AlignLeft | Qt::TextSingleLine, shown).width();
}

}  // namespace

GroupRowDelegate::GroupRowDelegate(Look look, QObject* parent) : QStyledItemDelegate(parent), look_(look) {}

QSize GroupRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (look_ == Look::card) {
    const int card = 2 * groupCardPadding() + 2 * kGroupCardEdge + groupFirstLine(index) + kGroupCardLines + groupSecondLine(index);
    return {option.rect.width(), card + (isLastGroup(index) ? 0 : kGroupCardGap)};
  }
  const int line = std::max({groupCompactText(), kGroupIcon, latencyChipSize(groupChip(index)).height()});
  return {option.rect.width(), 2 * kGroupCompactEdge + line + (isLastGroup(index) ? 0 : kGroupCompactGap)};
}

void GroupRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (look_ == Look::card) paintCard(*painter, option.rect, index);
  else paintCompact(*painter, option.rect, index);
  painter->restore();
}

void GroupRowDelegate::paintCard(QPainter& painter, const QRect& row, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const QRect card = row.adjusted(0, 0, 0, isLastGroup(index) ? 0 : -kGroupCardGap);
  const int room = shadowMargin(cardShadow(false));
  paintCardSurface(painter, QRectF(card).adjusted(room, room, -room, -room), false, scheme);
  const QRect inner = card.adjusted(groupCardPadding(), groupCardPadding() + kGroupCardEdge, -groupCardPadding(), -groupCardPadding() - kGroupCardEdge);
  // The tag and the type.
  const int first = groupFirstLine(index);
  const QString type = index.data(GroupRoles::typeRole).toString();
  const QSize pill = groupPillSize(type);
  int x = groupLineText(painter, index.data().toString(), TextStyle::body, palette::textPrimary(scheme), inner.left(),
                   inner.top(), first, inner.width() - pill.width() - kGroupItemGap);
  const QRectF pillBox(x + kGroupItemGap, inner.top() + (first - pill.height()) / 2.0, pill.width(), pill.height());
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(palette::brandPrimary(scheme), 0.12));
  painter.drawRoundedRect(pillBox, pillBox.height() / 2, pillBox.height() / 2);
  painter.setPen(palette::brandPrimary(scheme));
  painter.setFont(typography(TextStyle::caption2Bold));
  painter.drawText(pillBox.adjusted(kGroupPillSide, kGroupPillTop, -kGroupPillSide, -kGroupPillTop), Qt::AlignCenter | Qt::TextSingleLine,
                   type);
  // The member in use, its latency, the member count at the trailing edge.
  const int top = inner.top() + first + kGroupCardLines;
  const int second = groupSecondLine(index);
  symbolIcon(QStringLiteral("arrow.turn.down.right"), palette::textTertiary(scheme), kGroupArrow)
      .paint(&painter, QRect(inner.left(), top + (second - kGroupArrow) / 2, kGroupArrow, kGroupArrow));
  const QString count = QObject::tr("%1 members").arg(index.data(GroupRoles::memberCountRole).toInt());
  const QFontMetrics caption(typography(TextStyle::caption));
  const int countLeft = inner.right() + 1 - caption.horizontalAdvance(count);
  painter.setFont(typography(TextStyle::caption));
  painter.setPen(palette::textTertiary(scheme));
  painter.drawText(QRect(countLeft - kGroupItemGap, top, inner.right() + 1 - countLeft + kGroupItemGap, second),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
  const PaintedChip chip = groupChip(index);
  const QSize chipSize = latencyChipSize(chip);
  const int left = inner.left() + kGroupArrowBox + kGroupItemGap;
  const int room2 = countLeft - kGroupItemGap - left - (chipSize.isEmpty() ? 0 : chipSize.width() + kGroupItemGap);
  x = groupLineText(painter, index.data(GroupRoles::currentRole).toString(), TextStyle::caption, palette::textSecondary(scheme),
               left, top, second, room2);
  if (!chipSize.isEmpty()) paintLatencyChip(painter, chip, x + kGroupItemGap, top + second / 2.0);
}

void GroupRowDelegate::paintCompact(QPainter& painter, const QRect& row, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const QRect line = row.adjusted(0, kGroupCompactEdge, 0, -kGroupCompactEdge - (isLastGroup(index) ? 0 : kGroupCompactGap));
  const qreal middle = line.top() + line.height() / 2.0;
  symbolIcon(index.data(GroupRoles::iconRole).toString(), palette::brandPrimary(scheme), kGroupIcon)
      .paint(&painter, QRect(line.left(), int(middle - kGroupIcon / 2.0), kGroupIcon, kGroupIcon));
  int right = line.right() + 1;
  const PaintedChip chip = groupChip(index);
  if (const QSize size = latencyChipSize(chip); !size.isEmpty()) {
    paintLatencyChip(painter, chip, right - size.width(), middle);
    right -= size.width() + kGroupCompactItemGap;
  }
  const int left = line.left() + kGroupIconBox + kGroupCompactItemGap;
  const int top = int(middle - groupCompactText() / 2.0);
  const int bodyHeight = textLineHeight(TextStyle::body);
  groupLineText(painter, index.data().toString(), TextStyle::body, palette::textPrimary(scheme), left, top, bodyHeight,
           right - left);
  const QString under = index.data(GroupRoles::memberCountRole).toInt() > 0 ? index.data(GroupRoles::currentRole).toString()
                                                                        : index.data(GroupRoles::typeRole).toString();
  groupLineText(painter, under, TextStyle::caption, palette::textSecondary(scheme), left, top + bodyHeight + kGroupTextGap,
           groupCompactText() - bodyHeight - kGroupTextGap, right - left);
}

}  // namespace vindle::app
