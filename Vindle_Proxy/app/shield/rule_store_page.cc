#include "app/shield/rule_store_page.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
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

// -- rule store -----------------------------------------------------------------

RuleStorePage::RuleStorePage(RuleStoreModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("ruleStorePage"));
  QVBoxLayout* column = titledColumn(this, tr("Rule Store"));
  QWidget* content = column->parentWidget();
  column->addWidget(secondaryText(tr("Add vetted routing rules with a click \u2014 block trackers and ads, unblock "
                                     "streaming, or keep local traffic direct. Packs merge into your active config "
                                     "and can be removed anytime."),
                                  content));
  sections_ = rebuiltBody(column, spacing::l);
  followModel(this, model_, &RuleStorePage::rebuild, &RuleStoreModel::reload);
  connect(&model_, &RuleStoreModel::notSaved, this, [this](const QString& text) {
    warningAlert(QStringLiteral("rulePackNotSaved"), tr("Couldn't Change the Rule Pack"), text, this)->open();
  });
  // Opened about one pack: a moment after the page shows, that pack's row
  // comes into view, marked.
  if (model_.focusPackID()) {
    QTimer::singleShot(350, this, [this] {
      model_.revealFocus();
      if (!model_.highlighted()) return;
      auto* row = findChild<QWidget*>(QStringLiteral("pack_") + *model_.highlighted());
      for (QWidget* w = row ? row->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
          scroll->ensureWidgetVisible(row, 0, qMax(0, (scroll->viewport()->height() - row->height()) / 2));
          break;
        }
      }
    });
  }
}

void RuleStorePage::rebuild() {
  QWidget* content = sections_->parentWidget();
  keepShieldScrollPosition(content);
  clearLayout(sections_);
  const ColourScheme scheme = currentScheme();
  auto packRow = [&](const RuleStoreModel::Pack& pack, QWidget* parent) -> QWidget* {
    const bool installed = model_.isInstalled(pack.id);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("pack_") + pack.id);
    if (model_.highlighted() == pack.id) {
      // The pack the screen was opened about, tinted with the accent.
      row->setAttribute(Qt::WA_StyledBackground);
      row->setStyleSheet(QStringLiteral("QWidget#pack_%1{background:%2;border-radius:8px;}")
                             .arg(pack.id, shieldCss(withAlpha(palette::accent(scheme), 0.12))));
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, spacing::s, 0, spacing::s);
    layout->setSpacing(spacing::m);
    layout->addWidget(shieldSymbol(pack.symbol, installed ? palette::accent(scheme) : palette::textSecondary(scheme),
                                  22, row),
                      0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(plainLabel(pack.name, TextStyle::headline, palette::textPrimary(scheme), row));
    texts->addWidget(secondaryText(pack.summary, row));
    texts->addWidget(plainLabel(tr("%1 rules").arg(pack.ruleCount), TextStyle::caption, palette::textTertiary(scheme),
                                row));
    layout->addLayout(texts, 1);
    auto* button = new QPushButton(installed ? tr("Remove") : tr("Install"), row);
    button->setObjectName(QStringLiteral("packButton"));
    const QColor tint = installed ? palette::textSecondary(scheme) : palette::accent(scheme);
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:6px;"
                                         "padding:4px 12px;font-weight:600;}")
                              .arg(shieldCss(tint)));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, id = pack.id] { model_.togglePack(id); });
    layout->addWidget(button, 0, Qt::AlignTop);
    return row;
  };
  auto addSection = [&](QWidget* header, const std::vector<RuleStoreModel::Pack>& packs, const QString& footer) {
    auto* box = new QWidget(content);
    auto* layout = bareColumn(box, spacing::s);
    header->setParent(box);
    layout->addWidget(header);
    std::vector<QWidget*> rows;
    for (const auto& p : packs) rows.push_back(packRow(p, box));
    layout->addWidget(shieldRowsCard(rows, box));
    if (!footer.isEmpty()) layout->addWidget(secondaryText(footer, box));
    sections_->addWidget(box);
  };
  if (auto recommended = model_.recommendedPack()) {
    auto* header = shieldSectionHeader(model_.recommendationTitle(), {}, content, QStringLiteral("sparkles"));
    header->setObjectName(QStringLiteral("ruleStoreRecommendation"));
    addSection(header, {*recommended},
               tr("Local banking, government and streaming sites often refuse foreign addresses. This keeps them on "
                  "your own connection."));
  }
  for (const auto& category : model_.categories())
    addSection(shieldSectionHeader(category.title, {}, content, category.symbol), category.packs, {});
}

}  // namespace vindle::app
