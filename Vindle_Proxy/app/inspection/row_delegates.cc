#include "app/inspection/row_delegates.h"

#include <QFontDatabase>
#include <QPainter>
#include <QResizeEvent>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app_models/dns/dns_log_rows.h"
#include "app_models/inspection/connection_rows.h"
#include "app_models/routing/rule_rows.h"

namespace vindle::app {

QColor logTintColour(LogTint t, ColourScheme scheme) {
  using namespace palette;
  switch (t) {
    case LogTint::green: return success();
    case LogTint::blue: return brandBlue();
    case LogTint::red: return systemRed(scheme);
    case LogTint::orange: return QColor(255, 149, 0);
    case LogTint::gray: return QColor(142, 142, 147);
    case LogTint::secondary: return textSecondary(scheme);
  }
  return textSecondary(scheme);
}

namespace {

// What the rows' own layouts had: the gap between rows, the room above and
// below a log row's text, the gaps inside a line.
constexpr int kDelegateLogRowGap = kLogRowGap;
// A label stretched over a taller line sets its text a pixel below the
// line's centre.
constexpr int kDelegateLabelDrop = 1;
constexpr int kDelegateDnsLineGap = 4;
constexpr int kDelegateRuleRowGap = kRuleRowGap;
constexpr int kDelegateLogRowInset = 2;
constexpr int kDelegateLineGap = 6;
constexpr int kDelegateDotSize = 8;
constexpr int kDelegateRuleGap = 8;
constexpr int kDelegateRuleIndexWidth = 34;
constexpr int kDelegateRuleValueWidth = 260;
constexpr int kDelegateRuleValueMinimum = 40;

// The row's drawing area: its rectangle without the gap below it (the list
// leaves out the last row's gap).
QRect rowDrawingArea(const QStyleOptionViewItem& option, int gap) {
  QRect area = option.rect;
  area.setBottom(area.bottom() - gap);
  return area;
}

// The width a row has: the view's, as the rows' layouts had.
int rowLayoutWidth(const QStyleOptionViewItem& option) {
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
  return option.rect.width();
}

// A label's box: the text's bounding box as a label measures it.
QSize rowLabelSize(const QFont& font, const QString& text) {
  return QFontMetrics(font).boundingRect(0, 0, 1 << 16, 1 << 16, Qt::AlignLeft | Qt::TextSingleLine, text).size();
}
int rowTextWidth(const QFont& font, const QString& text) { return rowLabelSize(font, text).width(); }
int rowTextHeight(const QFont& font) { return rowLabelSize(font, QStringLiteral("X")).height(); }

// Draws `text` at `left` on the line centred on `centre`; answers its right edge.
int drawRowText(QPainter* painter, const QFont& font, const QColor& colour, int left, int centre,
                 const QString& text, int drop = kDelegateLabelDrop) {
  const QSize size = rowLabelSize(font, text);
  const QRect box(left, centre - size.height() / 2 + drop, size.width(), size.height());
  painter->setFont(font);
  painter->setPen(colour);
  painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  return box.right() + 1;
}

struct RowCapsuleLook {
  QColor fill;
  QColor text;
  QMargins padding;
};
RowCapsuleLook rowPill(const QColor& colour) { return {withAlpha(colour, 0.12), colour, QMargins(8, 3, 8, 3)}; }
RowCapsuleLook rowBadge(const QColor& colour) { return {colour, palette::onAccent(), QMargins(6, 2, 6, 2)}; }

QSize rowCapsuleSize(const QString& text, const RowCapsuleLook& look) {
  const QFontMetrics metrics(typography(TextStyle::caption2Bold));
  return {metrics.horizontalAdvance(text) + look.padding.left() + look.padding.right(),
          metrics.height() + look.padding.top() + look.padding.bottom()};
}

// Draws a capsule whose left edge is `left` on the line centred on `centre`.
void drawRowCapsule(QPainter* painter, const QString& text, const RowCapsuleLook& look, int left, int centre) {
  const QSize size = rowCapsuleSize(text, look);
  const QRect box(QPoint(left, centre - size.height() / 2), size);
  painter->setPen(Qt::NoPen);
  painter->setBrush(look.fill);
  const qreal round = box.height() / 2.0;
  painter->drawRoundedRect(QRectF(box), round, round);
  painter->setFont(typography(TextStyle::caption2Bold));
  painter->setPen(look.text);
  painter->drawText(box.marginsRemoved(look.padding), Qt::AlignCenter | Qt::TextSingleLine, text);
}

QColor rowRoleTint(const QModelIndex& index, int role, ColourScheme scheme) {
  return logTintColour(LogTint(index.data(role).toInt()), scheme);
}

// -- connection log --------------------------------------------------------------------

struct ConnectionRowBoxes {
  QRect dot, domain, line, chevron;
};

ConnectionRowBoxes connectionRowBoxes(const QRect& area, const QString& domain) {
  const QFont domainFont = typography(TextStyle::subheadline);
  const int chevron = rowTextWidth(typography(TextStyle::captionBold), QStringLiteral("\u203A"));
  const int captionHeight = rowTextHeight(typography(TextStyle::caption));
  const int left = area.left() + kDelegateDotSize + spacing::s;
  const int width = std::max(1, area.right() - chevron - spacing::s - left + 1);
  const int domainHeight = QFontMetrics(domainFont)
                               .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWrapAnywhere, domain)
                               .height();
  const int top = area.top() + kDelegateLogRowInset;
  ConnectionRowBoxes out;
  out.domain = QRect(left, top, width, domainHeight);
  out.line = QRect(left, out.domain.bottom() + 1 + 3, width, captionHeight);
  const int centre = (top + out.line.bottom()) / 2;
  out.dot = QRect(area.left(), centre - kDelegateDotSize / 2, kDelegateDotSize, kDelegateDotSize);
  out.chevron = QRect(area.right() - chevron + 1, top, chevron, out.line.bottom() - top + 1);
  return out;
}

}  // namespace

// -- tables ------------------------------------------------------------------------------

void TintedCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const QVariant tint = index.data(row_role::kTint);
  if (tint.isValid()) {
    option->palette.setBrush(QPalette::Text, logTintColour(LogTint(tint.toInt()), currentScheme()));
  }
  switch (CellFont(index.data(row_role::kFont).toInt())) {
    case CellFont::plain: break;
    case CellFont::bold: option->font = typography(TextStyle::captionBold).resolve(option->font); break;
    case CellFont::mono: option->font = monospaceFont(12).resolve(option->font); break;
  }
  option->fontMetrics = QFontMetrics(option->font);
}

// -- fitted list -------------------------------------------------------------------------

FittedListView::FittedListView(int rowGap, bool sameHeights, QWidget* parent) : QListView(parent), rowGap_(rowGap) {
  setUniformItemSizes(sameHeights);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  auto choose = [this](const QModelIndex& index) { emit rowChosen(index.data(row_role::kId).toString()); };
  QObject::connect(this, &QAbstractItemView::activated, this, choose);
  // Where a click does not activate (the style's choice), it still opens the row.
  if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this)) {
    QObject::connect(this, &QAbstractItemView::clicked, this, choose);
  }
}

void FittedListView::setModel(QAbstractItemModel* model) {
  if (QAbstractItemModel* old = this->model()) QObject::disconnect(old, nullptr, this, nullptr);
  QListView::setModel(model);
  if (!model) return;
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    QObject::connect(model, signal, this, &FittedListView::refit);
  }
  QObject::connect(model, &QAbstractItemModel::modelReset, this, &FittedListView::refit);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, this, &FittedListView::refit);
  QObject::connect(model, &QAbstractItemModel::dataChanged, this, &FittedListView::refit);
  refit();
}

int FittedListView::fittedHeight() const {
  const int rows = model() ? model()->rowCount() : 0;
  if (rows == 0) return 0;
  int height = 0;
  if (uniformItemSizes()) {
    height = rows * sizeHintForIndex(model()->index(0, 0)).height();
  } else {
    for (int row = 0; row < rows; ++row) height += sizeHintForIndex(model()->index(row, 0)).height();
  }
  return height - rowGap_;  // the last row's gap is no gap
}

QSize FittedListView::sizeHint() const { return {QListView::sizeHint().width(), fittedHeight()}; }

void FittedListView::refit() {
  const int height = fittedHeight();
  if (height != this->height() || height != minimumHeight()) setFixedHeight(height);
  updateGeometry();
}

void FittedListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) refit();  // wrapped rows change height
}

// -- connection log ----------------------------------------------------------------------

QSize ConnectionLogDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect area(0, 0, rowLayoutWidth(option), 1 << 20);
  const ConnectionRowBoxes row = connectionRowBoxes(area, index.data().toString());
  return {area.width(), row.line.bottom() + 1 + kDelegateLogRowInset + kDelegateLogRowGap};
}

void ConnectionLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const ConnectionRowBoxes row =
      connectionRowBoxes(rowDrawingArea(option, kDelegateLogRowGap), index.data().toString());
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(rowRoleTint(index, ConnectionLogRows::kStatusTint, scheme));
  painter->drawEllipse(row.dot);
  painter->setFont(typography(TextStyle::subheadline));
  painter->setPen(palette::textPrimary(scheme));
  painter->drawText(row.domain.translated(0, kDelegateLabelDrop), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere,
                    index.data().toString());
  const QFont caption = typography(TextStyle::caption);
  const int centre = row.line.center().y();
  int x = drawRowText(painter, caption, rowRoleTint(index, ConnectionLogRows::kPolicyTint, scheme), row.line.left(),
                       centre, index.data(ConnectionLogRows::kPolicy).toString());
  x = drawRowText(painter, caption, palette::textTertiary(scheme), x + kDelegateLineGap, centre,
                  QStringLiteral("\u2022"));
  drawRowText(painter, caption, palette::textTertiary(scheme), x + kDelegateLineGap, centre,
               index.data(ConnectionLogRows::kTime).toString());
  painter->setFont(typography(TextStyle::captionBold));
  painter->setPen(palette::textTertiary(scheme));
  painter->drawText(row.chevron, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("\u203A"));
  painter->restore();
}

// -- DNS log -----------------------------------------------------------------------------

namespace {

struct DnsRowLineHeights {
  int first, second;
};
DnsRowLineHeights dnsRowLineHeights() {
  const int mono = rowTextHeight(monospaceFont(11));
  return {std::max(rowTextHeight(typography(TextStyle::subheadline)), mono),
          std::max(rowTextHeight(typography(TextStyle::caption)), mono)};
}

}  // namespace

QSize DnsLogDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const DnsRowLineHeights h = dnsRowLineHeights();
  return {rowLayoutWidth(option),
          kDelegateLogRowInset + h.first + spacing::xs + h.second + kDelegateLogRowInset + kDelegateLogRowGap};
}

void DnsLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const QRect area = rowDrawingArea(option, kDelegateLogRowGap);
  const DnsRowLineHeights h = dnsRowLineHeights();
  const int firstCentre = area.top() + kDelegateLogRowInset + h.first / 2;
  const int secondCentre = area.top() + kDelegateLogRowInset + h.first + spacing::xs + h.second / 2;
  painter->save();
  const QFont mono = monospaceFont(11);
  const QString duration = index.data(DnsLogRows::kDuration).toString();
  const int durationLeft = area.right() + 1 - rowTextWidth(mono, duration);
  const QFont domainFont = typography(TextStyle::subheadline);
  const int domainWidth = std::max(0, durationLeft - kDelegateLineGap - area.left());
  const QString domain = QFontMetrics(domainFont).elidedText(index.data().toString(), Qt::ElideRight, domainWidth);
  drawRowText(painter, domainFont, palette::textPrimary(scheme), area.left(), firstCentre, domain, 0);
  drawRowText(painter, mono, rowRoleTint(index, DnsLogRows::kDurationTint, scheme), durationLeft, firstCentre,
              duration, 0);
  const QFont caption = typography(TextStyle::caption);
  int x = drawRowText(painter, mono, palette::textSecondary(scheme), area.left(), secondCentre,
                       index.data(DnsLogRows::kAnswer).toString(), 0);
  drawRowText(painter, caption, palette::textTertiary(scheme), x + kDelegateDnsLineGap, secondCentre,
               index.data(DnsLogRows::kServer).toString(), 0);
  const QString time = index.data(DnsLogRows::kTime).toString();
  drawRowText(painter, caption, palette::textTertiary(scheme), area.right() + 1 - rowTextWidth(caption, time),
               secondCentre, time, 0);
  painter->restore();
}

// -- rules -------------------------------------------------------------------------------

namespace {

QColor rulePolicyColour(PolicyTint tint, ColourScheme scheme) {
  switch (tint) {
    case PolicyTint::green: return palette::success();
    case PolicyTint::red: return palette::danger();
    case PolicyTint::brand: break;
  }
  return palette::brandPrimary(scheme);
}

QFont ruleRowMono() { return monospaceFont(textPixelSize(TextStyle::caption)); }

int ruleRowLineHeight() {
  const QString sample = QStringLiteral("X");
  // The fonts stay for the program's life: measured once.
  static const int height = std::max({rowTextHeight(ruleRowMono()), rowCapsuleSize(sample, rowPill(Qt::black)).height(),
                   rowCapsuleSize(sample, rowBadge(Qt::black)).height()});
  return height;
}

}  // namespace

QSize RuleRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {rowLayoutWidth(option), ruleRowLineHeight() + kDelegateRuleRowGap};
}

void RuleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColourScheme scheme = currentScheme();
  const QRect area = rowDrawingArea(option, kDelegateRuleRowGap);
  const int centre = area.top() + ruleRowLineHeight() / 2;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QFont mono = ruleRowMono();
  const QFontMetrics metrics(mono);
  painter->setFont(mono);
  painter->setPen(palette::textTertiary(scheme));
  const int indexHeight = rowTextHeight(mono);
  painter->drawText(QRect(area.left(), centre - indexHeight / 2 + kDelegateLabelDrop, kDelegateRuleIndexWidth,
                          indexHeight),
                    Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                    QString::number(index.data(RuleRows::kIndex).toInt()));
  int x = area.left() + kDelegateRuleIndexWidth + kDelegateRuleGap;
  const QString keyword = index.data(RuleRows::kKeyword).toString();
  const RowCapsuleLook keywordLook = rowPill(palette::brandPrimary(scheme));
  drawRowCapsule(painter, keyword, keywordLook, x, centre);
  x += rowCapsuleSize(keyword, keywordLook).width() + kDelegateRuleGap;

  // The badges sit at the right edge; the value takes what is left.
  const QString policy = index.data(RuleRows::kPolicy).toString();
  const PolicyTint tint = PolicyTint(index.data(RuleRows::kPolicyTint).toInt());
  const RowCapsuleLook policyLook = rowBadge(rulePolicyColour(tint, scheme));
  int right = area.right() + 1;
  if (!policy.isEmpty()) {
    right -= rowCapsuleSize(policy, policyLook).width();
    drawRowCapsule(painter, policy, policyLook, right, centre);
    right -= kDelegateRuleGap;
  }
  if (index.data(RuleRows::kUnsupported).toBool()) {
    const QString unsupported = QStringLiteral("UNSUPPORTED");
    const RowCapsuleLook look = rowBadge(palette::textTertiary(scheme));
    right -= rowCapsuleSize(unsupported, look).width();
    drawRowCapsule(painter, unsupported, look, right, centre);
    right -= kDelegateRuleGap;
  }
  const int width = std::max(kDelegateRuleValueMinimum, std::min(kDelegateRuleValueWidth, right - x));
  const QString value = metrics.elidedText(index.data().toString(), Qt::ElideMiddle, width);
  drawRowText(painter, mono, palette::textPrimary(scheme), x, centre, value);
  painter->restore();
}

}  // namespace vindle::app
