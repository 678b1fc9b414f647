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

using Groups = GroupRowsModel;

// The card look: one card per group, 8 apart.
constexpr int kCardGap = 8;
constexpr int kCardLines = 6;     // between the two lines
constexpr int kCardEdge = 2;      // above and below the lines
constexpr int kArrow = 14;        // the "in use" arrow and the room it takes
constexpr int kArrowBox = kArrow + 4;
constexpr int kPillSide = 8;      // the type pill's padding
constexpr int kPillTop = 3;
// The compact look: rows 4 apart.
constexpr int kCompactGap = 4;
constexpr int kCompactEdge = 4;
constexpr int kIcon = 20;
constexpr int kIconBox = kIcon + 4;
constexpr int kItemGap = 8;
constexpr int kCompactItemGap = 12;
constexpr int kTextGap = 2;

PaintedChip groupChip(const QModelIndex& index) {
  return {LatencyChip::State(index.data(Groups::chipStateRole).toInt()), index.data(Groups::chipTextRole).toString(),
          ChipBand(index.data(Groups::chipBandRole).toInt())};
}

bool isLast(const QModelIndex& index) { return index.row() + 1 >= index.model()->rowCount(index.parent()); }

int cardPadding() { return shadowMargin(cardShadow(false)) + spacing::l; }

QSize pillSize(const QString& text) {
  const QFontMetrics metrics(typography(TextStyle::caption2Bold));
  return {metrics.horizontalAdvance(text) + 2 * kPillSide, metrics.height() + 2 * kPillTop};
}

int cardFirstLine(const QModelIndex& index) {
  return std::max(textLineHeight(TextStyle::body),
                  pillSize(index.data(Groups::typeRole).toString()).height());
}

int cardSecondLine(const QModelIndex& index) {
  return std::max({textLineHeight(TextStyle::caption), kArrow,
                   latencyChipSize(groupChip(index)).height()});
}

int compactText() {
  return textLineHeight(TextStyle::body) + kTextGap +
         textLineHeight(TextStyle::caption);
}

// Text at `left` of the line from `top` of `height`, centred on it; where it ends.
int lineText(QPainter& painter, const QString& text, TextStyle style, const QColor& colour, int left, int top,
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
    const int card = 2 * cardPadding() + 2 * kCardEdge + cardFirstLine(index) + kCardLines + cardSecondLine(index);
    return {option.rect.width(), card + (isLast(index) ? 0 : kCardGap)};
  }
  const int line = std::max({compactText(), kIcon, latencyChipSize(groupChip(index)).height()});
  return {option.rect.width(), 2 * kCompactEdge + line + (isLast(index) ? 0 : kCompactGap)};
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
  const QRect card = row.adjusted(0, 0, 0, isLast(index) ? 0 : -kCardGap);
  const int room = shadowMargin(cardShadow(false));
  paintCardSurface(painter, QRectF(card).adjusted(room, room, -room, -room), false, scheme);
  const QRect inner = card.adjusted(cardPadding(), cardPadding() + kCardEdge, -cardPadding(), -cardPadding() - kCardEdge);
  // The tag and the type.
  const int first = cardFirstLine(index);
  const QString type = index.data(Groups::typeRole).toString();
  const QSize pill = pillSize(type);
  int x = lineText(painter, index.data().toString(), TextStyle::body, palette::textPrimary(scheme), inner.left(),
                   inner.top(), first, inner.width() - pill.width() - kItemGap);
  const QRectF pillBox(x + kItemGap, inner.top() + (first - pill.height()) / 2.0, pill.width(), pill.height());
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(palette::brandPrimary(scheme), 0.12));
  painter.drawRoundedRect(pillBox, pillBox.height() / 2, pillBox.height() / 2);
  painter.setPen(palette::brandPrimary(scheme));
  painter.setFont(typography(TextStyle::caption2Bold));
  painter.drawText(pillBox.adjusted(kPillSide, kPillTop, -kPillSide, -kPillTop), Qt::AlignCenter | Qt::TextSingleLine,
                   type);
  // The member in use, its latency, the member count at the trailing edge.
  const int top = inner.top() + first + kCardLines;
  const int second = cardSecondLine(index);
  symbolIcon(QStringLiteral("arrow.turn.down.right"), palette::textTertiary(scheme), kArrow)
      .paint(&painter, QRect(inner.left(), top + (second - kArrow) / 2, kArrow, kArrow));
  const QString count = QObject::tr("%1 members").arg(index.data(Groups::memberCountRole).toInt());
  const QFontMetrics caption(typography(TextStyle::caption));
  const int countLeft = inner.right() + 1 - caption.horizontalAdvance(count);
  painter.setFont(typography(TextStyle::caption));
  painter.setPen(palette::textTertiary(scheme));
  painter.drawText(QRect(countLeft - kItemGap, top, inner.right() + 1 - countLeft + kItemGap, second),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
  const PaintedChip chip = groupChip(index);
  const QSize chipSize = latencyChipSize(chip);
  const int left = inner.left() + kArrowBox + kItemGap;
  const int room2 = countLeft - kItemGap - left - (chipSize.isEmpty() ? 0 : chipSize.width() + kItemGap);
  x = lineText(painter, index.data(Groups::currentRole).toString(), TextStyle::caption, palette::textSecondary(scheme),
               left, top, second, room2);
  if (!chipSize.isEmpty()) paintLatencyChip(painter, chip, x + kItemGap, top + second / 2.0);
}

void GroupRowDelegate::paintCompact(QPainter& painter, const QRect& row, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const QRect line = row.adjusted(0, kCompactEdge, 0, -kCompactEdge - (isLast(index) ? 0 : kCompactGap));
  const qreal middle = line.top() + line.height() / 2.0;
  symbolIcon(index.data(Groups::iconRole).toString(), palette::brandPrimary(scheme), kIcon)
      .paint(&painter, QRect(line.left(), int(middle - kIcon / 2.0), kIcon, kIcon));
  int right = line.right() + 1;
  const PaintedChip chip = groupChip(index);
  if (const QSize size = latencyChipSize(chip); !size.isEmpty()) {
    paintLatencyChip(painter, chip, right - size.width(), middle);
    right -= size.width() + kCompactItemGap;
  }
  const int left = line.left() + kIconBox + kCompactItemGap;
  const int top = int(middle - compactText() / 2.0);
  const int bodyHeight = textLineHeight(TextStyle::body);
  lineText(painter, index.data().toString(), TextStyle::body, palette::textPrimary(scheme), left, top, bodyHeight,
           right - left);
  const QString under = index.data(Groups::memberCountRole).toInt() > 0 ? index.data(Groups::currentRole).toString()
                                                                        : index.data(Groups::typeRole).toString();
  lineText(painter, under, TextStyle::caption, palette::textSecondary(scheme), left, top + bodyHeight + kTextGap,
           compactText() - bodyHeight - kTextGap, right - left);
}

}  // namespace vindle::app
