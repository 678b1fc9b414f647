#include "app/servers/groups/group_member_delegate.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "app/servers/fitted_tree_view.h"
#include "app/servers/groups/latency_chip.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app_models/servers/groups/group_member_rows_model.h"

namespace vindle::app {

namespace {

using Members = GroupMemberRowsModel;

constexpr int kSeparator = 3;   // a horizontal rule's height, its line in the middle
constexpr int kSide = 4;        // the row's margins
constexpr int kTopBottom = 8;
constexpr int kGap = 12;        // between the text, the chip and the mark
constexpr int kMemberTextGap = 2;     // between the name and the detail line
constexpr int kMark = 16;       // the checkmark's side
constexpr int kMarkBox = kMark + 4;

PaintedChip memberChip(const QModelIndex& index) {
  return {LatencyChip::State(index.data(Members::chipStateRole).toInt()), index.data(Members::chipTextRole).toString(),
          ChipBand(index.data(Members::chipBandRole).toInt())};
}

}  // namespace

QSize GroupMemberDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  int text = textLineHeight(TextStyle::body);
  if (!index.data(Members::detailRole).toString().isEmpty())
    text += kMemberTextGap + textLineHeight(TextStyle::caption);
  const int line = std::max({text, latencyChipSize(memberChip(index)).height(), kMark});
  return {option.rect.width(), (index.row() > 0 ? kSeparator : 0) + 2 * kTopBottom + line};
}

void GroupMemberDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  painter->save();
  QRect row = option.rect;
  if (index.row() > 0) {
    painter->setPen(palette::separator(scheme));
    painter->drawLine(row.left(), row.top() + 1, row.right(), row.top() + 1);
    row.setTop(row.top() + kSeparator);
  }
  const QRect inner = row.adjusted(kSide, kTopBottom, -kSide, -kTopBottom);
  const qreal middle = inner.top() + inner.height() / 2.0;
  int right = inner.right() + 1;
  if (index.data(Members::currentRole).toBool()) {
    const QRect box(right - kMarkBox, inner.top(), kMarkBox, inner.height());
    symbolIcon(QStringLiteral("checkmark"), palette::brandPrimary(scheme), kMark)
        .paint(painter, QRect(box.left(), int(middle - kMark / 2.0), kMark, kMark));
    right = box.left() - kGap;
  }
  const PaintedChip chip = memberChip(index);
  if (const QSize size = latencyChipSize(chip); !size.isEmpty()) {
    paintLatencyChip(*painter, chip, right - size.width(), middle);
    right -= size.width() + kGap;
  }
  const QFont body = typography(TextStyle::body);
  const QFont caption = typography(TextStyle::caption);
  const QString detail = index.data(Members::detailRole).toString();
  const int textHeight = textLineHeight(TextStyle::body) + (detail.isEmpty() ? 0 : kMemberTextGap + textLineHeight(TextStyle::caption));
  QRect text(inner.left(), int(middle - textHeight / 2.0), std::max(0, right - inner.left()), textHeight);
  painter->setFont(body);
  painter->setPen(palette::textPrimary(scheme));
  const QString name = index.data(Qt::DisplayRole).toString();
  painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    QFontMetrics(body).elidedText(name, Qt::ElideRight, text.width()));
  if (!detail.isEmpty()) {
    painter->setFont(caption);
    painter->setPen(palette::textSecondary(scheme));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                      QFontMetrics(caption).elidedText(detail, Qt::ElideRight, text.width()));
  }
  painter->restore();
}

}  // namespace vindle::app
