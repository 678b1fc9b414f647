#include "app/shield/shield_page.h"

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

namespace {

QWidget* shieldHubRow(const ShieldHubModel::Row& row, std::function<void()> action, QWidget* parent) {
  const ColourScheme scheme = currentScheme();
  auto* surface = new ClickableSurface(std::move(action), {}, parent);
  surface->setObjectName(QStringLiteral("shieldRow_") + row.destination);
  surface->setCursor(Qt::PointingHandCursor);
  surface->setAccessibleName(row.title);
  auto* layout = new QHBoxLayout(surface);
  layout->setContentsMargins(0, spacing::m, 0, spacing::m);
  layout->setSpacing(spacing::m);
  layout->addWidget(shieldSymbol(row.symbol, palette::brandPrimary(scheme), 20, surface));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(spacing::xxs);
  texts->addWidget(plainLabel(row.title, TextStyle::body, palette::textPrimary(scheme), surface));
  auto* subtitle = secondaryText(row.subtitle, surface);
  subtitle->setObjectName(QStringLiteral("shieldRowSubtitle"));
  texts->addWidget(subtitle);
  layout->addLayout(texts, 1);
  layout->addWidget(shieldSymbol(QStringLiteral("chevron.right"), palette::textTertiary(scheme), 14, surface));
  return surface;
}

// A rebuild of the rows keeps the page where the user scrolled it: the

}  // namespace

// -- hub ----------------------------------------------------------------------

ShieldPage::ShieldPage(ShieldHubModel& model, std::function<void(const QString& id)> open, QWidget* parent)
    : QWidget(parent), model_(model), open_(std::move(open)) {
  setObjectName(QStringLiteral("shieldPage"));
  QVBoxLayout* column = titledColumn(this, tr("Shield"), spacing::xl);
  QWidget* content = column->parentWidget();
  content->setMaximumWidth(640 + 2 * spacing::xl);
  sections_ = rebuiltBody(column, spacing::xl);
  followModel(this, model_, &ShieldPage::rebuild, &ShieldHubModel::refreshStatus);
}

void ShieldPage::rebuild() {
  clearLayout(sections_);
  QWidget* content = sections_->parentWidget();
  for (const auto& section : model_.sections()) {
    auto* box = new QWidget(content);
    auto* layout = bareColumn(box, spacing::m);
    layout->addWidget(shieldSectionHeader(section.title, section.blurb, box));
    std::vector<QWidget*> rows;
    for (const auto& row : section.rows)
      rows.push_back(shieldHubRow(row, [this, id = row.destination] { if (open_) open_(id); }, box));
    layout->addWidget(shieldRowsCard(rows, box));
    sections_->addWidget(box);
  }
}

}  // namespace vindle::app
