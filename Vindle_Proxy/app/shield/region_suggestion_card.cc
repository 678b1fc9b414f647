#include "app/shield/region_suggestion_card.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/shield/shield_parts.h"
#include "app/shield/region_suggestion_sheet.h"

namespace vindle::app {

// -- suggestion card ---------------------------------------------------------------

RegionSuggestionCard::RegionSuggestionCard(RegionSuggestionModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("regionSuggestionCard"));
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(spacing::l, spacing::l, spacing::xl + spacing::s, spacing::l);
  layout->setSpacing(spacing::l);
  icon_ = new QLabel(this);
  icon_->setFixedSize(44, 44);
  icon_->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(spacing::xxs);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("suggestionTitle"));
  QFont bold = typography(TextStyle::body);
  bold.setWeight(QFont::DemiBold);
  title_->setFont(bold);
  title_->setTextFormat(Qt::PlainText);
  texts->addWidget(title_);
  subtitle_ = secondaryText(QString(), this);
  subtitle_->setObjectName(QStringLiteral("suggestionSubtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  texts->addWidget(subtitle_);
  layout->addLayout(texts, 1);
  layout->addWidget(shieldSymbol(QStringLiteral("chevron.right"), palette::textSecondary(currentScheme()), 14, this));
  QToolButton* dismiss = symbolButton(QStringLiteral("suggestionDismiss"), QStringLiteral("xmark.circle.fill"),
                                      withAlpha(palette::textSecondary(currentScheme()), 0.6), 18, this);
  dismiss->setAccessibleName(tr("Dismiss"));
  dismiss->resize(dismiss->sizeHint());
  connect(dismiss, &QToolButton::clicked, this, [this] {
    if (offer_) model_.dismissForever(offer_->id);
  });
  dismiss_ = dismiss;
  followModel(this, model_, &RegionSuggestionCard::refresh);
}

void RegionSuggestionCard::refresh() {
  offer_ = model_.offer();
  setVisible(offer_.has_value());
  if (!offer_) return;
  const QColor brand = palette::brandPrimary(currentScheme());
  icon_->setPixmap(symbolIcon(offer_->symbol, brand, 22).pixmap(22, 22));
  title_->setText(offer_->title);
  subtitle_->setText(model_.cardSubtitle(*offer_));
  setAccessibleName(offer_->title);
  setAccessibleDescription(offer_->summary);
}

void RegionSuggestionCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dismiss_->move(width() - dismiss_->sizeHint().width() - spacing::xs, spacing::xs);
  dismiss_->raise();
}

void RegionSuggestionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor brand = palette::brandPrimary(currentScheme());
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(withAlpha(brand, 0.45), 1));
  painter.setBrush(withAlpha(brand, 0.10));
  painter.drawRoundedRect(box, 16, 16);
  // The symbol's disc.
  const QRect disc = icon_->geometry();
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(brand, 0.20));
  painter.drawEllipse(disc);
}

void RegionSuggestionCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openDetail();
  QWidget::mouseReleaseEvent(event);
}

void RegionSuggestionCard::openDetail() {
  if (!offer_) return;
  auto* sheet = new RegionSuggestionSheet(model_, *offer_, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

}  // namespace vindle::app
