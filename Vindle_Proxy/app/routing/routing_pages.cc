#include "app/routing/routing_pages.h"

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
#include "app/routing/profile_section.h"
#include "app/routing/routing_profiles_page.h"
#include "app/routing/routing_rows.h"

namespace vindle::app {

RoutingPage::RoutingPage(RoutingPageServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("routingPage"));
  groupList_ = std::make_unique<GroupListModel>(services_.groups);
  auto* outer = bareColumn(this);
  auto* root = new QWidget;
  auto* rootLayout = bareColumn(root);
  column_ = titledScrolling(root, rootLayout, tr("Routing"));
  // The title's row carries the page's two actions: a QR code read into the
  // import sheet, and the import sheet itself.
  if (QWidget* heading = rootLayout->itemAt(0)->widget()) {
    rootLayout->removeWidget(heading);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 16, 0);
    bar->addWidget(heading, 1);
    const QColor tint = palette::brandPrimary(currentScheme());
    auto* scan = symbolButton(QStringLiteral("routingScan"), QStringLiteral("qrcode.viewfinder"), tint, 20, root);
    scan->setToolTip(tr("Scan QR Code"));
    connect(scan, &QToolButton::clicked, this, &RoutingPage::scanIntoImport);
    auto* add = symbolButton(QStringLiteral("routingImport"), QStringLiteral("plus"), tint, 20, root);
    add->setToolTip(tr("Import"));
    connect(add, &QToolButton::clicked, this, [this] { openImport(QString()); });
    bar->addWidget(scan);
    bar->addWidget(add);
    rootLayout->insertLayout(0, bar);
  }
  stack_ = new NavigationStack(root, this);
  outer->addWidget(stack_);
  rebuildAfterChange(this, services_.model, &RoutingPage::rebuild);
  rebuildAfterChange(this, *groupList_, &RoutingPage::rebuild);
  services_.model.reload();
  rebuild();
  refreshOnShow(this, [this] {
    services_.model.reload();
    services_.groups.reload();
  });
}

void RoutingPage::rebuild() {
  clearLayout(column_);
  column_->addWidget(modeBlock());
  if (const auto& problem = services_.model.problem()) {
    auto* line = plainLabel(*problem, TextStyle::caption, palette::systemRed(currentScheme()));
    line->setWordWrap(true);
    line->setObjectName(QStringLiteral("routingProblem"));
    column_->addWidget(line);
  }
  column_->addWidget(new ProfileSection(services_.model, *groupList_, services_.destinations,
                                        [this] { openGroupList(); },
                                        [this](const QString& id) { openRules(id); }));
  column_->addWidget(configBlock());
  const Destinations& d = services_.destinations;
  // A row that opens the screen `id`, added to `rows` when there is one.
  auto link = [&d](std::vector<QWidget*>& rows, const QString& id, const QString& symbol, const QString& title,
                   const QString& subtitle, const QString& name) {
    if (d.has(id)) rows.push_back(routingLinkRow(symbol, title, subtitle, [&d, id] { d.open(id); }, name));
  };
  std::vector<QWidget*> ruleSets;
  link(ruleSets, QStringLiteral("ruleSubscriptions"), QStringLiteral("arrow.triangle.2.circlepath"),
       tr("Rule Subscriptions"), services_.model.ruleSubscriptionsSubtitle(),
       QStringLiteral("ruleSubscriptionsRow"));
  ruleSets.push_back(routingLinkRow(QStringLiteral("arrow.triangle.branch"), tr("Routing Profiles"),
                             tr("Rule sets imported from your provider"), [this] { openRoutingProfiles(); },
                             QStringLiteral("routingProfilesRow")));
  column_->addWidget(linksSection(tr("Imported Rule Sets"),
                                  tr("Rules maintained by someone else \u2014 your provider, or a Clash, Stash or Surge list. "
                                     "These refresh on their own and can\u2019t be edited here."),
                                  ruleSets));
  std::vector<QWidget*> reference;
  link(reference, QStringLiteral("geoipDatabase"), QStringLiteral("globe.americas"), tr("GeoIP Database"),
       services_.model.geoIPSubtitle(QLocale()), QStringLiteral("geoipRow"));
  link(reference, QStringLiteral("freeNodes"), QStringLiteral("antenna.radiowaves.left.and.right"), tr("Free Servers"),
       services_.model.freeNodesSubtitle(), QStringLiteral("freeNodesRow"));
  if (!reference.empty()) {
    column_->addWidget(linksSection(tr("Reference Data"),
                                    tr("The lookup data routing depends on. Update it if country matching looks wrong."),
                                    reference));
  }
  std::vector<QWidget*> advanced;
  link(advanced, QStringLiteral("tunnelOptions"), QStringLiteral("gearshape"), tr("Tunnel Options"),
       tr("MTU, timeouts and transport tuning"), QStringLiteral("tunnelOptionsRow"));
  // The active entry's own sections, edited in place (a running tunnel
  // reloads on each save), each row with its count.
  for (const AdvancedRow& row : services_.model.advancedRows()) {
    if (!d.has(row.destination)) continue;
    const QString name = row.destination == QLatin1String("configEditor") ? QStringLiteral("activeRulesRow")
                                                                           : QStringLiteral("%1Row").arg(row.destination);
    const QString target = row.destination;
    const QString argument = row.argument;
    advanced.push_back(routingLinkRow(row.icon, row.title, row.subtitle, [&d, target, argument] {
      if (argument.isEmpty()) d.open(target);
      else d.open(target, argument);
    }, name));
  }
  if (!services_.model.activeConfig()) {
    auto* banner = new InlineBanner(
        tr("Select or create a configuration to access advanced routing options."), BannerStyle::info,
        QString());
    banner->setObjectName(QStringLiteral("advancedBanner"));
    advanced.push_back(banner);
  }
  if (!advanced.empty()) {
    column_->addWidget(linksSection(tr("Advanced"),
                                    tr("Tunnel mechanism, plus hand-editing the active configuration \u2014 rules, hosts, "
                                       "rewrites, scripts and DNS."),
                                    advanced));
  }
  column_->addStretch(1);
}

void RoutingPage::openImport(const QString& prefilledLink) {
  if (services_.destinations.has(QStringLiteral("profileImport"))) {
    services_.destinations.open(QStringLiteral("profileImport"), prefilledLink);
  }
}

void RoutingPage::scanIntoImport() {
  // No judgement here: the import sheet, prefilled with the text, says what
  // it is.
  if (auto text = scanQRCode(this, tr("Scan QR Code"), {}, services_.files)) openImport(*text);
}

QWidget* RoutingPage::modeBlock() {
  const ColourScheme scheme = currentScheme();
  auto* block = new QWidget;
  auto* column = bareColumn(block, 12);
  column->addWidget(routingHeader(tr("Routing Mode"), tr("How Vindle Proxy decides which traffic goes through the tunnel.")));
  for (const RoutingModeCard& card : services_.model.modeCards()) {
    const RoutingMode mode = card.mode;
    auto* row = new ClickableSurface([this, mode] { services_.model.selectMode(mode); });
    row->setObjectName(QStringLiteral("routingMode.%1").arg(static_cast<int>(mode)));
    row->setAccessibleName(card.title + (card.recommended ? tr(", recommended") : QString()) +
                           (card.selected ? tr(", selected") : QString()));
    row->setAccessibleDescription(card.subtitle);
    auto* line = new QHBoxLayout(row);
    line->setSpacing(12);
    line->addWidget(routingSymbol(card.icon, card.selected ? palette::accent(scheme) : palette::textSecondary(scheme), 24));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(4);
    titleLine->addWidget(plainLabel(card.title, TextStyle::headline, palette::textPrimary(scheme)));
    if (card.recommended) titleLine->addWidget(new Pill(tr("Recommended"), palette::success(), false));
    titleLine->addStretch(1);
    text->addLayout(titleLine);
    auto* subtitle = plainLabel(card.subtitle, TextStyle::caption, palette::textSecondary(scheme));
    subtitle->setWordWrap(true);
    text->addWidget(subtitle);
    line->addLayout(text, 1);
    line->addWidget(card.selected ? routingSymbol(QStringLiteral("checkmark.circle.fill"), palette::accent(scheme), 22)
                                  : routingSymbol(QStringLiteral("circle"), palette::textTertiary(scheme), 22));
    column->addWidget(new Card(row, false));
  }
  return block;
}

QWidget* RoutingPage::configBlock() {
  const ColourScheme scheme = currentScheme();
  RoutingScreenModel& model = services_.model;
  auto* block = new QWidget;
  auto* column = bareColumn(block, 12);
  auto* top = new QHBoxLayout;
  top->addWidget(plainLabel(tr("Configuration Files"), TextStyle::headline, palette::textPrimary(scheme)));
  top->addStretch(1);
  if (!model.configs().empty()) {
    auto* count = plainLabel(QString::number(model.configs().size()), TextStyle::caption, palette::textSecondary(scheme));
    count->setObjectName(QStringLiteral("configCount"));
    top->addWidget(count);
  }
  column->addLayout(top);
  auto* blurb = plainLabel(tr("Your own rule files. The active one decides routing in Smart mode."), TextStyle::caption,
                      palette::textSecondary(scheme));
  blurb->setWordWrap(true);
  column->addWidget(blurb);
  if (model.configs().empty()) {
    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(12);
    emptyColumn->addWidget(routingSymbol(QStringLiteral("doc.text"), palette::textTertiary(scheme), 28), 0, Qt::AlignHCenter);
    emptyColumn->addWidget(plainLabel(tr("No configurations yet"), TextStyle::callout, palette::textSecondary(scheme)), 0,
                           Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    auto* restore = new QPushButton(symbolIcon(QStringLiteral("arrow.counterclockwise"), palette::brandPrimary(scheme), 16),
                                    tr("Restore Default"));
    restore->setObjectName(QStringLiteral("restoreDefault"));
    connect(restore, &QPushButton::clicked, this, [this] { services_.model.restoreDefault(); });
    buttons->addWidget(restore);
    if (services_.destinations.has(QStringLiteral("profileImport"))) {
      auto* import = new QPushButton(symbolIcon(QStringLiteral("icloud.and.arrow.down"), palette::onAccent(), 16), tr("Import"));
      import->setObjectName(QStringLiteral("emptyImport"));
      import->setDefault(true);
      connect(import, &QPushButton::clicked, this, [this] { openImport(QString()); });
      buttons->addWidget(import);
    }
    buttons->addStretch(1);
    emptyColumn->addLayout(buttons);
    column->addWidget(new Card(empty));
    return block;
  }
  const QLocale locale;
  for (const ConfigFile& entry : model.configs()) {
    const QString id = entry.id;
    const bool active = model.activeConfigId() == id;
    auto menu = [this, id](QPoint at) {
      QMenu m;
      connect(m.addAction(symbolIcon(QStringLiteral("checkmark"), palette::accent(currentScheme()), 16), tr("Use This Config")),
              &QAction::triggered, this, [this, id] { services_.model.useEntry(id); });
      connect(m.addAction(symbolIcon(QStringLiteral("trash"), palette::danger(), 16), tr("Delete")), &QAction::triggered,
              this, [this, id] { services_.model.askDelete(id); });
      m.exec(at);
    };
    auto* row = new QWidget;
    auto* line = bareLine(row, 12);
    auto* use = new ClickableSurface([this, id] { services_.model.useEntry(id); }, menu);
    use->setObjectName(QStringLiteral("useConfig.") + entry.name);
    use->setAccessibleName(entry.name + (active ? tr(", selected") : QString()));
    auto* useLine = bareLine(use, 12);
    useLine->addWidget(routingSymbol(QStringLiteral("doc.text.fill"), palette::accent(scheme), 20));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(plainLabel(entry.name, TextStyle::body, palette::textPrimary(scheme)));
    text->addWidget(plainLabel(locale.toString(entry.timestamp.date(), QLocale::ShortFormat), TextStyle::caption,
                          palette::textSecondary(scheme)));
    useLine->addLayout(text, 1);
    if (active) useLine->addWidget(routingSymbol(QStringLiteral("checkmark.circle.fill"), palette::accent(scheme), 20));
    line->addWidget(use, 1);
    // The entry's own screen: its sections, rule test, use and delete.
    if (services_.destinations.has(QStringLiteral("configEditor"))) {
      auto* edit = symbolButton(QStringLiteral("editConfig.") + entry.name, QStringLiteral("pencil"),
                                palette::accent(scheme), 18, nullptr);
      edit->setAccessibleName(tr("Edit %1").arg(entry.name));
      edit->setToolTip(tr("Edit\u2026"));
      edit->setMinimumSize(32, 32);
      connect(edit, &QToolButton::clicked, this,
              [this, id] { services_.destinations.open(QStringLiteral("configEditor"), id); });
      line->addWidget(edit);
    }
    auto* remove = symbolButton(QStringLiteral("deleteConfig.") + entry.name, QStringLiteral("trash"),
                                palette::accent(scheme), 18, nullptr);
    remove->setAccessibleName(tr("Delete %1").arg(entry.name));
    remove->setMinimumSize(32, 32);
    connect(remove, &QToolButton::clicked, this, [this, id] {
      services_.model.askDelete(id);
      QMessageBox box(QMessageBox::Warning, tr("Routing"), services_.model.deleteTitle(), QMessageBox::NoButton, this);
      box.setObjectName(QStringLiteral("deleteConfirmation"));
      box.addButton(tr("Cancel"), QMessageBox::RejectRole);
      QAbstractButton* confirm = box.addButton(tr("Delete"), QMessageBox::DestructiveRole);
      box.exec();
      if (box.clickedButton() == confirm) services_.model.confirmDelete();
      else services_.model.cancelDelete();
    });
    line->addWidget(remove);
    column->addWidget(new Card(row, false));
  }
  return block;
}

QWidget* RoutingPage::linksSection(const QString& title, const QString& blurb, std::vector<QWidget*> rows) {
  auto* block = new QWidget;
  auto* column = bareColumn(block, 12);
  column->addWidget(routingHeader(title, blurb));
  auto* content = new QWidget;
  auto* stack = bareColumn(content, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) stack->addWidget(routingDivider());
    stack->addWidget(rows[i]);
  }
  column->addWidget(new Card(content));
  return block;
}

void RoutingPage::openGroupList() {
  auto* page = new GroupListPage(*groupList_, [this](const QString& tag) { openGroup(tag); });
  stack_->push(page, QString());
}

void RoutingPage::openGroup(const QString& tag) {
  stack_->push(makeGroupDetailHost(services_.groups, services_.toasts, tag), QString());
}

void RoutingPage::openRules(const QString& profileID) {
  auto rules = services_.profileRules ? services_.profileRules(profileID) : std::vector<RoutingRule>{};
  stack_->push(new RuleBrowserPage(std::move(rules)), tr("Rules"));
}

void RoutingPage::openRoutingProfiles() {
  stack_->push(new RoutingProfilesPage(services_.routingProfiles, services_.toasts), QString());
}

}  // namespace vindle::app
