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

using MemberRoles = GroupMemberRowsModel;

constexpr int kMemberSeparator = 3;   // a horizontal rule's height, its line in the middle
constexpr int kMemberSide = 4;        // the row's margins
constexpr int kMemberTopBottom = 8;
constexpr int kMemberGap = 12;        // between the text, the chip and the mark
constexpr int kMemberTextGap = 2;     // between the name and the detail line
constexpr int kMemberMark = 16;       // the checkmark's side
constexpr int kMemberMarkBox = kMemberMark + 4;

PaintedChip memberChip(const QModelIndex& index) {
  return {LatencyChip::State(index.data(MemberRoles::chipStateRole).toInt()), index.data(MemberRoles::chipTextRole).toString(),
          ChipBand(index.data(MemberRoles::chipBandRole).toInt())};
}

}  // namespace

QSize GroupMemberDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  int text = textLineHeight(TextStyle::body);
  if (!index.data(MemberRoles::detailRole).toString().isEmpty())
    text += kMemberTextGap + textLineHeight(TextStyle::caption);
  const int line = std::max({text, latencyChipSize(memberChip(index)).height(), kMemberMark});
  return {option.rect.width(), (index.row() > 0 ? kMemberSeparator : 0) + 2 * kMemberTopBottom + line};
}

void GroupMemberDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  painter->save();
  QRect row = option.rect;
  if (index.row() > 0) {
    painter->setPen(palette::separator(scheme));
    painter->drawLine(row.left(), row.top() + 1, row.right(), row.top() + 1);
    row.setTop(row.top() + kMemberSeparator);
  }
  const QRect inner = row.adjusted(kMemberSide, kMemberTopBottom, -kMemberSide, -kMemberTopBottom);
  const qreal middle = inner.top() + inner.height() / 2.0;
  int right = inner.right() + 1;
  if (index.data(MemberRoles::currentRole).toBool()) {
    const QRect box(right - kMemberMarkBox, inner.top(), kMemberMarkBox, inner.height());
    symbolIcon(QStringLiteral("checkmark"), palette::brandPrimary(scheme), kMemberMark)
        .paint(painter, QRect(box.left(), int(middle - kMemberMark / 2.0), kMemberMark, kMemberMark));
    right = box.left() - kMemberGap;
  }
  const PaintedChip chip = memberChip(index);
  if (const QSize size = latencyChipSize(chip); !size.isEmpty()) {
    paintLatencyChip(*painter, chip, right - size.width(), middle);
    right -= size.width() + kMemberGap;
  }
  const QFont body = typography(TextStyle::body);
  const QFont caption = typography(TextStyle::caption);
  const QString detail = index.data(MemberRoles::detailRole).toString();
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
