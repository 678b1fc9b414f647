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
#include "app/settings/appearance_preview.h"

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

}  // namespace vindle::app
