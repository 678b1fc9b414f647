#include "app/routing/profile_section.h"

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
#include "app_models/routing/routing_screen_model.h"
#include "app_models/servers/groups/group_screens_model.h"
#include "app/routing/routing_rows.h"

namespace vindle::app {

ProfileSection::ProfileSection(RoutingScreenModel& model, GroupListModel& groups, const Destinations& destinations,
                               std::function<void()> openGroupList, std::function<void(const QString&)> openRules,
                               QWidget* parent)
    : QWidget(parent),
      model_(model),
      groups_(groups),
      destinations_(destinations),
      openGroupList_(std::move(openGroupList)),
      openRules_(std::move(openRules)) {
  setObjectName(QStringLiteral("profileSection"));
  column_ = bareColumn(this);
  rebuildAfterChange(this, model_, &ProfileSection::rebuild);
  rebuildAfterChange(this, groups_, &ProfileSection::rebuild);
  rebuild();
}

void ProfileSection::rebuild() {
  clearLayout(column_);
  const ColourScheme scheme = currentScheme();
  const Destinations& d = destinations_;
  const bool profilesScreen = d.has(QStringLiteral("subscriptions"));
  auto* content = new QWidget;
  auto* column = bareColumn(content, 12);
  auto* top = new QHBoxLayout;
  top->addWidget(plainLabel(tr("Subscriptions"), TextStyle::headline, palette::textPrimary(scheme)));
  top->addStretch(1);
  if (profilesScreen) {
    auto* add = symbolButton(QStringLiteral("addSubscription"), QStringLiteral("plus.circle"),
                             palette::brandPrimary(scheme), 20, nullptr);
    add->setAccessibleName(tr("Add a subscription"));
    connect(add, &QToolButton::clicked, this, [&d] {
      d.open(d.has(QStringLiteral("profileImport")) ? QStringLiteral("profileImport") : QStringLiteral("subscriptions"));
    });
    top->addWidget(add);
  }
  column->addLayout(top);
  const auto& profile = model_.activeProfile();
  if (profile) {
    // The row opens the profile's own detail (the list when that is all
    // there is).
    const QString profileID = profile->id;
    std::function<void()> openDetail;
    if (d.has(QStringLiteral("profileDetail"))) {
      openDetail = [&d, profileID] { d.open(QStringLiteral("profileDetail"), profileID); };
    } else if (profilesScreen) {
      openDetail = [&d] { d.open(QStringLiteral("subscriptions")); };
    }
    column->addWidget(routingLinkRow(QStringLiteral("doc.text.fill"), profile->name, profile->summary, openDetail,
                              QStringLiteral("activeProfileRow")));
    if (auto fraction = RoutingScreenModel::usageFraction(*profile)) {
      auto* bar = new QProgressBar;
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(*fraction * 1000));
      bar->setTextVisible(false);
      bar->setMaximumHeight(6);
      const QLocale locale;
      bar->setAccessibleDescription(tr("%1 of %2 used")
                                        .arg(locale.formattedDataSize(profile->upload.value_or(0) + profile->download.value_or(0)),
                                             locale.formattedDataSize(*profile->total)));
      column->addWidget(bar);
    }
  } else if (profilesScreen) {
    column->addWidget(routingLinkRow(QStringLiteral("square.and.arrow.down"), tr("Import a Subscription"),
                              tr("Clash and Stash YAML, Surge profiles, or share links"),
                              [&d] {
                                d.open(d.has(QStringLiteral("profileImport")) ? QStringLiteral("profileImport")
                                                                              : QStringLiteral("subscriptions"));
                              },
                              QStringLiteral("importSubscriptionRow")));
  } else {
    column->addWidget(plainLabel(tr("No active profile"), TextStyle::caption, palette::textSecondary(scheme)));
  }
  column->addWidget(routingDivider());
  if (profilesScreen) {
    column->addWidget(routingLinkRow(QStringLiteral("square.stack.3d.up"), tr("Profiles"),
                              tr("%1 imported").arg(model_.profileCount()),
                              [&d] { d.open(QStringLiteral("subscriptions")); }, QStringLiteral("profilesRow")));
  }
  if (profile) {
    column->addWidget(routingLinkRow(QStringLiteral("square.stack.3d.up"), tr("Policy Groups"),
                              groups_.groupsSummary(profile->groupCount), [this] { if (openGroupList_) openGroupList_(); },
                              QStringLiteral("policyGroupsRow")));
    for (const AdvancedRow& row : model_.profileLinks()) {
      const QString target = row.destination;
      const QString argument = row.argument;
      if (target == QLatin1String("profileRules")) {
        column->addWidget(routingLinkRow(row.icon, row.title, row.subtitle, [this, argument] {
          if (openRules_) openRules_(argument);
        }, QStringLiteral("profileRulesRow")));
      } else if (d.has(target)) {
        column->addWidget(routingLinkRow(row.icon, row.title, row.subtitle, [&d, target, argument] {
          d.open(target, argument);
        }, QStringLiteral("%1Row").arg(target)));
      }
    }
  } else if (groups_.hasVisibleGroups()) {
    // A configuration's own groups: the list is reachable without a profile.
    column->addWidget(routingLinkRow(QStringLiteral("square.stack.3d.up"), tr("Policy Groups"), QString(),
                              [this] { if (openGroupList_) openGroupList_(); }, QStringLiteral("policyGroupsRow")));
  }
  column_->addWidget(new Card(content));
}

}  // namespace vindle::app
