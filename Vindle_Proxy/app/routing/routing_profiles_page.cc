#include "app/routing/routing_profiles_page.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/destinations.h"
#include "app/servers/groups/group_detail_host.h"
#include "app/servers/groups/group_list_page.h"
#include "app/shell/rows.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/servers/qr_scan_panel.h"
#include "app_models/shell/toast_center.h"
#include "app/routing/routing_rows.h"

namespace vindle::app {

RoutingProfilesPage::RoutingProfilesPage(RoutingProfileList& list, ToastCenter& toasts, QWidget* parent)
    : QWidget(parent), model_(list, toasts) {
  setObjectName(QStringLiteral("routingProfilesPage"));
  auto* outer = bareColumn(this);
  column_ = titledScrolling(this, outer, tr("Routing Profiles"));
  column_->setSpacing(8);
  rebuildAfterChange(this, model_, &RoutingProfilesPage::rebuild);
  model_.reload();
  rebuild();
  refreshOnShow(this, [this] { model_.reload(); });
}

void RoutingProfilesPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  clearLayout(column_);
  if (model_.profiles().empty()) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->addWidget(routingSymbol(QStringLiteral("arrow.triangle.branch"), palette::textPrimary(scheme), 18));
    top->addWidget(plainLabel(tr("No Routing Profiles"), TextStyle::headline, palette::textPrimary(scheme)), 1);
    column->addLayout(top);
    auto* text = plainLabel(tr("Routing profiles arrive from your provider as a link you paste, scan, or that comes with a "
                          "subscription. Imported profiles appear here."),
                       TextStyle::caption, palette::textSecondary(scheme));
    text->setWordWrap(true);
    column->addWidget(text);
    column_->addWidget(new Card(box, false));
    column_->addStretch(1);
    return;
  }
  auto* content = new QWidget;
  auto* rows = bareColumn(content, 0);
  int position = 0;
  for (const RoutingProfileSummary& profile : model_.profiles()) {
    if (position > 0) rows->addWidget(routingDivider());
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("routingProfile.") + profile.name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(plainLabel(profile.name, TextStyle::body, palette::textPrimary(scheme)));
    text->addWidget(plainLabel(RoutingProfilesModel::subtitle(profile), TextStyle::caption, palette::textSecondary(scheme)));
    line->addLayout(text, 1);
    auto* toggle = new QPushButton(profile.isActive ? tr("On") : tr("Off"));
    toggle->setObjectName(QStringLiteral("routingProfileSwitch"));
    toggle->setCheckable(true);
    toggle->setChecked(profile.isActive);
    toggle->setAccessibleName(profile.name);
    const QString name = profile.name;
    connect(toggle, &QPushButton::toggled, this, [this, name](bool on) { model_.setProfileActive(name, on); });
    line->addWidget(toggle);
    auto* remove = new QToolButton;
    remove->setAccessibleName(tr("Delete %1").arg(profile.name));
    remove->setIcon(symbolIcon(QStringLiteral("trash"), palette::danger(), 16));
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this, [this, position] { model_.deleteProfiles({position}); });
    line->addWidget(remove);
    rows->addWidget(row);
    ++position;
  }
  column_->addWidget(new Card(content, false));
  auto* footer = plainLabel(tr("Changes apply on your next connect. Turning a profile on replaces the rules of any profile "
                          "already active."),
                       TextStyle::caption, palette::textSecondary(scheme));
  footer->setWordWrap(true);
  column_->addWidget(footer);
  column_->addStretch(1);
}

}  // namespace vindle::app
