#include "app/profiles/config/section_list_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

SectionListPage::SectionListPage(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("sectionList"));
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* column = scrolledColumn(this);
  auto* top = new QHBoxLayout;
  top->addWidget(plainLabel(hooks_.title, TextStyle::title, palette::textPrimary(scheme)), 1);
  auto* add = iconButton(QStringLiteral("plus"), tr("Add"), palette::accent(scheme), this);
  add->setObjectName(QStringLiteral("add"));
  connect(add, &QToolButton::clicked, this, [this] {
    if (hooks_.add && hooks_.add()) rebuild();
  });
  top->addWidget(add);
  column->addLayout(top);
  auto* list = new QWidget(this);
  rows_ = bareColumn(list, 2);
  column->addWidget(new Card(list, false));
  if (!hooks_.footer.isEmpty()) {
    auto* footer = secondaryText(hooks_.footer, this);
    column->addWidget(footer);
  }
  if (hooks_.openLink) {
    auto* link = new QPushButton(hooks_.linkText, this);
    link->setObjectName(QStringLiteral("sectionLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 0"));
    connect(link, &QPushButton::clicked, this, [open = hooks_.openLink] { open(); });
    column->addWidget(link, 0, Qt::AlignLeft);
  }
  column->addStretch(1);
  rebuild();
}

void SectionListPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  clearLayout(rows_);
  const auto rows = hooks_.rows();
  if (rows.empty() && !hooks_.emptyText.isEmpty()) {
    rows_->addWidget(plainLabel(hooks_.emptyText, TextStyle::body, palette::textSecondary(scheme)));
  }
  const int count = static_cast<int>(rows.size());
  for (int i = 0; i < count; ++i) {
    const ListRowLook& look = rows[static_cast<std::size_t>(i)];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("row.%1").arg(i));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 4, 4);
    line->setSpacing(10);
    if (look.enabled && hooks_.setEnabled) {
      auto* toggle = new QCheckBox(row);
      toggle->setObjectName(QStringLiteral("enabled.%1").arg(i));
      toggle->setAccessibleName(tr("Enabled"));
      toggle->setChecked(*look.enabled);
      connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) {
        hooks_.setEnabled(i, on);
        QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
      });
      line->addWidget(toggle);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    const bool dim = look.enabled && !*look.enabled;
    QColor primary = palette::textPrimary(scheme), secondary = palette::textSecondary(scheme);
    if (dim) {
      primary.setAlphaF(0.5);
      secondary.setAlphaF(0.5 * secondary.alphaF());
    }
    texts->addWidget(plainLabel(look.headline, TextStyle::headline, primary));
    auto* second = new QHBoxLayout;
    if (!look.summary.isEmpty()) second->addWidget(plainLabel(look.summary, TextStyle::subheadline, secondary));
    second->addStretch(1);
    for (const auto& [badge, colour] : look.badges) second->addWidget(new Pill(badge, colour, false));
    texts->addLayout(second);
    line->addLayout(texts, 1);
    if (hooks_.move) {
      const QPixmap down = symbolIcon(QStringLiteral("chevron.down"), palette::accent(scheme), 14).pixmap(14, 14);
      auto* up = iconButton(QStringLiteral("chevron.down"), tr("Move up"), palette::accent(scheme), row);
      up->setIcon(QIcon(down.transformed(QTransform().rotate(180))));
      up->setObjectName(QStringLiteral("moveUp.%1").arg(i));
      up->setEnabled(i > 0);
      connect(up, &QToolButton::clicked, this, [this, i] {
        hooks_.move(i, i - 1);
        QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
      });
      auto* downButton = iconButton(QStringLiteral("chevron.down"), tr("Move down"), palette::accent(scheme), row);
      downButton->setObjectName(QStringLiteral("moveDown.%1").arg(i));
      downButton->setEnabled(i + 1 < count);
      connect(downButton, &QToolButton::clicked, this, [this, i] {
        hooks_.move(i, i + 2);
        QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
      });
      line->addWidget(up);
      line->addWidget(downButton);
    }
    auto* remove = iconButton(QStringLiteral("trash"), tr("Delete"), palette::danger(), row);
    remove->setObjectName(QStringLiteral("delete.%1").arg(i));
    connect(remove, &QToolButton::clicked, this, [this, i] {
      hooks_.remove(i);
      QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
    });
    line->addWidget(remove);
    rows_->addWidget(row);
  }
}

}  // namespace vindle::app
