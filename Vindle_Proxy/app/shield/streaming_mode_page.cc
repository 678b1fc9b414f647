#include "app/shield/streaming_mode_page.h"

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

namespace vindle::app {

// -- streaming presets ------------------------------------------------------------

StreamingModePage::StreamingModePage(StreamingModeModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("streamingModePage"));
  QVBoxLayout* column = titledColumn(this, tr("Streaming Mode"));
  QWidget* content = column->parentWidget();
  grid_ = new QWidget(content);
  gridLayout_ = new QGridLayout(grid_);
  gridLayout_->setContentsMargins(0, spacing::s, 0, 0);
  gridLayout_->setSpacing(spacing::m);
  column->addWidget(grid_);
  auto* footer = secondaryText(tr("Applying a service routes it through your proxy and picks the best node for its "
                                  "region when you have one. Combine multiple services freely."),
                               content, TextStyle::caption);
  footer->setAlignment(Qt::AlignHCenter);
  column->addWidget(footer);
  column->addSpacing(spacing::xl);
  column->addStretch(1);
  toast_ = new QLabel(this);
  toast_->setObjectName(QStringLiteral("streamingToast"));
  toast_->setFont(typography(TextStyle::subheadline));
  toast_->hide();
  followModel(this, model_, &StreamingModePage::rebuild, &StreamingModeModel::reload);
}

void StreamingModePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int usable = qMax(1, width() - 2 * spacing::xl);
  const int columns = qMax(1, (usable + spacing::m) / (150 + spacing::m));
  if (columns != columns_) rebuild();
  placeToast();
}

void StreamingModePage::rebuild() {
  const ColourScheme scheme = currentScheme();
  const int usable = qMax(1, width() - 2 * spacing::xl);
  columns_ = qMax(1, (usable + spacing::m) / (150 + spacing::m));
  keepShieldScrollPosition(grid_);
  clearLayout(gridLayout_);
  int index = 0;
  for (const auto& preset : StreamingModeModel::presets()) {
    const bool applied = model_.isApplied(preset.id);
    auto* card = new ClickableSurface([this, id = preset.id] { model_.toggle(id); }, {}, grid_);
    card->setObjectName(QStringLiteral("preset_") + preset.id);
    card->setCursor(Qt::PointingHandCursor);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#preset_%1{background:%2;border-radius:14px;}")
                            .arg(preset.id, shieldCss(withAlpha(palette::textSecondary(scheme), 0.12))));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(spacing::m, spacing::m, spacing::m, spacing::m);
    layout->setSpacing(spacing::s);
    auto* icon = new QLabel(card);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedHeight(36);
    icon->setPixmap(symbolIcon(preset.symbol, applied ? palette::accent(scheme) : palette::textSecondary(scheme), 30)
                        .pixmap(30, 30));
    layout->addWidget(icon);
    auto* name = plainLabel(preset.name, TextStyle::subheadline, palette::textPrimary(scheme), card);
    setDemiBold(name);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto* flag = plainLabel(preset.recommended, TextStyle::caption, palette::textSecondary(scheme), card);
    flag->setAlignment(Qt::AlignCenter);
    layout->addWidget(flag);
    auto* badge = new QLabel(applied ? tr("Applied") : tr("Apply"), card);
    badge->setObjectName(QStringLiteral("presetBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(typography(TextStyle::captionBold));
    badge->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:8px;padding:6px 0;")
                             .arg(shieldCss(applied ? palette::accent(scheme) : withAlpha(palette::accent(scheme), 0.12)),
                                  shieldCss(applied ? QColor(Qt::white) : palette::accent(scheme))));
    layout->addWidget(badge);
    gridLayout_->addWidget(card, index / columns_, index % columns_);
    ++index;
  }
  for (int c = 0; c < columns_; ++c) gridLayout_->setColumnStretch(c, 1);
  const auto& toast = model_.toast();
  toast_->setVisible(toast.has_value());
  if (toast) {
    toast_->setText(*toast);
    toast_->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:18px;padding:10px 16px;")
                              .arg(shieldCss(withAlpha(palette::surface(scheme), 0.96)), shieldCss(palette::textPrimary(scheme))));
    toast_->adjustSize();
    placeToast();
    toast_->raise();
  }
}

void StreamingModePage::placeToast() {
  toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - spacing::xl);
}

}  // namespace vindle::app
