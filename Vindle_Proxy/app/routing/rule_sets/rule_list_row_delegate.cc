#include "app/routing/rule_sets/rule_list_row_delegate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>

#include "app/servers/fitted_tree_view.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app_models/routing/rule_sets/rule_list_rows_model.h"

namespace vindle::app {

namespace {

using ListRows = RuleListRowsModel;

constexpr int kListSectionGap = 12;  // between one section's card and the next heading
constexpr int kListHeadingGap = 4;   // between a heading and its card
constexpr int kListHeadingSymbol = 14;
constexpr int kListRowGap = 8;       // between two lists on a card
constexpr int kListLineGap = 3;      // between a list's lines
constexpr int kListLineSpacing = 6;  // between the text and the switch

bool isListHeading(const QModelIndex& index) {
  return RuleSubscriptionRow::Kind(index.data(ListRows::kindRole).toInt()) == RuleSubscriptionRow::Kind::heading;
}

int listCardRoom() { return shadowMargin(cardShadow(false)); }
int listCardPadding() { return listCardRoom() + spacing::l; }

int listWrappedHeight(const QString& text, TextStyle style, int width) {
  if (text.isEmpty()) return 0;
  return QFontMetrics(typography(style))
      .boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::AlignLeft | Qt::TextWordWrap, text)
      .height();
}

int listEntryText(const QModelIndex& index, int width) {
  return textLineHeight(TextStyle::body) + kListLineGap +
         listWrappedHeight(index.data(ListRows::summaryRole).toString(), TextStyle::caption, width) + kListLineGap +
         listWrappedHeight(index.data(ListRows::detailRole).toString(), TextStyle::caption, width);
}

int listHeadingLine() { return std::max(kListHeadingSymbol, textLineHeight(TextStyle::captionBold)); }

}  // namespace

RuleListRowDelegate::RuleListRowDelegate(QWidget* view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

int RuleListRowDelegate::textWidth(int rowWidth) const {
  return rowWidth - 2 * listCardPadding() - kListLineSpacing - probe_.sizeHint().width();
}

QSize RuleListRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const int width = view_->width();
  if (isListHeading(index)) return {width, (index.row() > 0 ? kListSectionGap : 0) + listHeadingLine() + kListHeadingGap};
  const int content = std::max(listEntryText(index, textWidth(width)), probe_.sizeHint().height());
  const bool first = index.data(ListRows::firstRole).toBool();
  const bool last = index.data(ListRows::lastRole).toBool();
  return {width, (first ? listCardPadding() : kListRowGap) + content + (last ? listCardPadding() : 0)};
}

void RuleListRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (!isListHeading(index)) {
    paintEntry(*painter, option.rect, index);
    painter->restore();
    return;
  }
  const QRect line(option.rect.left(), option.rect.top() + (index.row() > 0 ? kListSectionGap : 0), option.rect.width(),
                   listHeadingLine());
  symbolIcon(index.data(ListRows::symbolRole).toString(), palette::textSecondary(scheme), kListHeadingSymbol)
      .paint(painter, QRect(line.left(), line.top() + (line.height() - kListHeadingSymbol) / 2, kListHeadingSymbol,
                            kListHeadingSymbol));
  painter->setFont(typography(TextStyle::captionBold));
  painter->setPen(palette::textSecondary(scheme));
  painter->drawText(line.adjusted(kListHeadingSymbol + kListLineSpacing, 0, 0, 0),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString().toUpper());
  painter->restore();
}

void RuleListRowDelegate::paintEntry(QPainter& painter, const QRect& row, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const bool first = index.data(ListRows::firstRole).toBool();
  const bool last = index.data(ListRows::lastRole).toBool();
  // This row's share of its section's card: the card runs on above and
  // below into the rows of the same section.
  const int room = listCardRoom();
  const QRect card(row.left() + room, first ? row.top() + room : row.top() - 1000, row.width() - 2 * room,
                   (last ? row.bottom() - room : row.bottom() + 1000) - (first ? row.top() + room : row.top() - 1000) + 1);
  painter.save();
  painter.setClipRect(row);
  paintCardSurface(painter, card, false, scheme);
  painter.restore();

  const int top = row.top() + (first ? listCardPadding() : kListRowGap);
  const int width = textWidth(row.width());
  const int left = row.left() + listCardPadding();
  const int content = std::max(listEntryText(index, width), probe_.sizeHint().height());
  QStyleOptionButton box;
  box.initFrom(&probe_);
  box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
  box.state |= QStyle::State_Enabled;
  const QSize boxSize = probe_.sizeHint();
  box.rect = QRect(row.right() + 1 - listCardPadding() - boxSize.width(), top + (content - boxSize.height()) / 2,
                   boxSize.width(), boxSize.height());
  probe_.style()->drawControl(QStyle::CE_CheckBox, &box, &painter, &probe_);

  const int textTop = top + (content - listEntryText(index, width)) / 2;
  QRect line(left, textTop, width, textLineHeight(TextStyle::body));
  painter.setFont(typography(TextStyle::body));
  painter.setPen(palette::textPrimary(scheme));
  painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data().toString());
  painter.setFont(typography(TextStyle::caption));
  const QString summary = index.data(ListRows::summaryRole).toString();
  line = QRect(left, line.bottom() + 1 + kListLineGap, width, listWrappedHeight(summary, TextStyle::caption, width));
  painter.setPen(palette::textSecondary(scheme));
  painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, summary);
  const QString detail = index.data(ListRows::detailRole).toString();
  line = QRect(left, line.bottom() + 1 + kListLineGap, width, listWrappedHeight(detail, TextStyle::caption, width));
  painter.setPen(palette::textTertiary(scheme));
  painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, detail);
}

}  // namespace vindle::app
