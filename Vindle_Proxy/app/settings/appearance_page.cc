#include "app/settings/appearance_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

using namespace palette;

}  // namespace

AppearancePage::AppearancePage(AppearancePickerModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("appearancePage"));
  setMinimumSize(420, 420);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(spacing::xl, spacing::l, spacing::xl, spacing::l);
  column_->setSpacing(spacing::s);
  column_->addWidget(pageTitle(tr("Appearance"), this));
  // Rows go in at index 1 (see onChanged).
  column_->addWidget(secondaryText(model_.footer(), this));
  column_->addSpacing(spacing::m);
  column_->addWidget(secondaryText(tr("PREVIEW"), this, TextStyle::captionBold));
  column_->addWidget(new AppearancePreview(this));
  column_->addStretch(1);
  QObject::connect(&model_, &AppearancePickerModel::changed, this, &AppearancePage::onChanged);
  onChanged();
}

void AppearancePage::onChanged() {
  if (rows_) {
    // Later: the row whose click led here is still in its handler.
    rows_->hide();
    rows_->deleteLater();
  }
  rows_ = new QWidget(this);
  auto* rows = bareColumn(rows_, spacing::xs);
  const ColourScheme scheme = currentScheme();
  for (const auto& row : model_.rows()) {
    QPushButton* button = nullptr;
    QHBoxLayout* line = choiceButton(QStringLiteral("appearance") + row.title, row.title, spacing::s, &button, rows_);
    button->setStyleSheet(QStringLiteral("QPushButton{text-align:left;border-radius:8px;}"
                                         "QPushButton:hover{background:%1;}")
                              .arg(withAlpha(accent(scheme), 0.08).name(QColor::HexArgb)));
    auto* icon = new QLabel(button);
    icon->setPixmap(symbolIcon(row.symbol, accent(scheme), 20).pixmap(20, 20));
    icon->setFixedWidth(24);
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing::xxs);
    texts->addWidget(new QLabel(row.title, button));
    texts->addWidget(secondaryText(row.subtitle, button));
    line->addLayout(texts, 1);
    finishChoice(button, line, row.checked);
    button->setMinimumHeight(48);
    QObject::connect(button, &QPushButton::clicked, this, [this, mode = row.mode] { model_.select(mode); });
    rows->addWidget(button);
  }
  column_->insertWidget(1, rows_);
}

AppearancePreview::AppearancePreview(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(90);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AppearancePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColourScheme scheme = currentScheme();
  const qreal gap = 16;
  const qreal width = (this->width() - gap) / 2;
  for (int i = 0; i < 2; ++i) {
    const bool dark = i == 1;
    QRectF card(i * (width + gap), 0.5, width, 60);
    QPainterPath outline;
    outline.addRoundedRect(card, 10, 10);
    painter.fillPath(outline, dark ? QColor(Qt::black) : QColor(Qt::white));
    QRectF disc(card.center().x() - 10, card.center().y() - 14, 20, 20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brandGradient(disc));
    painter.drawEllipse(disc);
    QColor bar(Qt::gray);
    if (!dark) bar.setAlphaF(0.2);
    painter.setBrush(bar);
    painter.drawRoundedRect(QRectF(card.center().x() - 15, disc.bottom() + 4, 30, 4), 2, 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(palette::textPrimary(scheme), 0.1), 1));
    painter.drawPath(outline);
    painter.setPen(textSecondary(scheme));
    painter.setFont(typography(TextStyle::caption));
    painter.drawText(QRectF(card.left(), card.bottom() + 6, card.width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                     dark ? tr("Dark") : tr("Light"));
  }
}

}  // namespace vindle::app
