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

namespace vindle::app {
namespace {

QLabel* symbol(const QString& name, const QColor& colour, int size, QWidget* parent = nullptr) {
  auto* l = new QLabel(parent);
  l->setPixmap(symbolIcon(name, colour, size).pixmap(size, size));
  l->setFixedWidth(size + 8);
  return l;
}

QFrame* divider(QWidget* parent = nullptr) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(QStringLiteral("color:%1").arg(palette::separator(currentScheme()).name(QColor::HexArgb)));
  return line;
}

// A row that leads on: symbol, title, optional subtitle, chevron.
QWidget* linkRow(const QString& icon, const QString& title, const QString& subtitle, std::function<void()> open,
                 const QString& objectName) {
  const ColourScheme scheme = currentScheme();
  auto* row = new ClickableSurface(std::move(open));
  row->setObjectName(objectName);
  row->setAccessibleName(title);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 10, 0, 10);
  line->setSpacing(12);
  line->addWidget(symbol(icon, palette::accent(scheme), 20));
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(plainLabel(title, TextStyle::body, palette::textPrimary(scheme)));
  if (!subtitle.isEmpty()) text->addWidget(plainLabel(subtitle, TextStyle::caption, palette::textSecondary(scheme)));
  line->addLayout(text, 1);
  line->addWidget(symbol(QStringLiteral("chevron.right"), palette::textTertiary(scheme), 12));
  return row;
}

QWidget* header(const QString& title, const QString& blurb) {
  const ColourScheme scheme = currentScheme();
  auto* box = new QWidget;
  auto* column = bareColumn(box, 2);
  column->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(scheme)));
  if (!blurb.isEmpty()) {
    auto* b = plainLabel(blurb, TextStyle::caption, palette::textSecondary(scheme));
    b->setWordWrap(true);
    column->addWidget(b);
  }
  return box;
}

// Adds to `outer` the page's `title`, then a scrolling body whose column of
// blocks, at most `maxWidth` wide, stays centred; returns that column.
QVBoxLayout* titledScrolling(QWidget* page, QVBoxLayout* outer, const QString& title, int maxWidth = 640) {
  QLabel* heading = plainLabel(title, TextStyle::title, palette::textPrimary(currentScheme()), page);
  heading->setContentsMargins(16, 12, 16, 0);
  outer->addWidget(heading);
  QWidget* body = scrollingBody(page, outer);
  auto* centre = new QHBoxLayout(body);
  centre->setContentsMargins(16, 8, 16, 16);
  auto* holder = new QWidget(body);
  holder->setMaximumWidth(maxWidth);
  centre->addStretch(0);
  centre->addWidget(holder, 1);
  centre->addStretch(0);
  auto* column = bareColumn(holder, 16);
  return column;
}

}  // namespace

// -- navigation ---------------------------------------------------------------

NavigationStack::NavigationStack(QWidget* root, QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("navigationStack"));
  addWidget(root);
}

void NavigationStack::push(QWidget* page, const QString& title) {
  auto* frame = new QWidget(this);
  auto* column = bareColumn(frame, 0);
  // The main window's pushed screens have a Back of their own that serves us.
  bool windowHasBack = false;
  for (const QWidget* w = parentWidget(); w && !windowHasBack; w = w->parentWidget()) {
    windowHasBack = w->objectName() == QLatin1String("pushedPage");
  }
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 8, 0);
  if (!windowHasBack) {
    auto* back = symbolButton(QStringLiteral("navigationBack"), QStringLiteral("chevron.left"),
                              palette::brandPrimary(currentScheme()), 16, frame);
    back->setText(tr("Back"));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(back, &QToolButton::clicked, this, &NavigationStack::pop);
    bar->addWidget(back);
    if (title.isEmpty()) {
      bar->addStretch(1);
    } else {
      bar->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme())), 1,
                     Qt::AlignCenter);
      bar->addSpacing(back->sizeHint().width());
    }
  } else if (!title.isEmpty()) {
    bar->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme())), 1, Qt::AlignCenter);
  }
  if (bar->count() > 0) {
    column->addLayout(bar);
  } else {
    delete bar;
  }
  page->setParent(frame);
  column->addWidget(page, 1);
  addWidget(frame);
  setCurrentWidget(frame);
}

void NavigationStack::pop() {
  if (count() <= 1) return;
  QWidget* top = widget(count() - 1);
  removeWidget(top);
  top->deleteLater();
  setCurrentIndex(count() - 1);
}

// -- routing tab --------------------------------------------------------------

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
    if (d.has(id)) rows.push_back(linkRow(symbol, title, subtitle, [&d, id] { d.open(id); }, name));
  };
  std::vector<QWidget*> ruleSets;
  link(ruleSets, QStringLiteral("ruleSubscriptions"), QStringLiteral("arrow.triangle.2.circlepath"),
       QStringLiteral("Rule Subscriptions"), services_.model.ruleSubscriptionsSubtitle(),
       QStringLiteral("ruleSubscriptionsRow"));
  ruleSets.push_back(linkRow(QStringLiteral("arrow.triangle.branch"), QStringLiteral("Routing Profiles"),
                             QStringLiteral("Rule sets imported from your provider"), [this] { openRoutingProfiles(); },
                             QStringLiteral("routingProfilesRow")));
  column_->addWidget(linksSection(QStringLiteral("Imported Rule Sets"),
                                  QStringLiteral("Rules maintained by someone else \u2014 your provider, or a Clash, Stash "
                                                 "or Surge list. These refresh on their own and can\u2019t be edited here."),
                                  ruleSets));
  std::vector<QWidget*> reference;
  link(reference, QStringLiteral("geoipDatabase"), QStringLiteral("globe.americas"), QStringLiteral("GeoIP Database"),
       services_.model.geoIPSubtitle(QLocale()), QStringLiteral("geoipRow"));
  link(reference, QStringLiteral("freeNodes"), QStringLiteral("antenna.radiowaves.left.and.right"), tr("Free Servers"),
       services_.model.freeNodesSubtitle(), QStringLiteral("freeNodesRow"));
  if (!reference.empty()) {
    column_->addWidget(linksSection(QStringLiteral("Reference Data"),
                                    QStringLiteral("The lookup data routing depends on. Update it if country matching "
                                                   "looks wrong."),
                                    reference));
  }
  std::vector<QWidget*> advanced;
  link(advanced, QStringLiteral("tunnelOptions"), QStringLiteral("gearshape"), QStringLiteral("Tunnel Options"),
       QStringLiteral("MTU, timeouts and transport tuning"), QStringLiteral("tunnelOptionsRow"));
  // The active entry's own sections, edited in place (a running tunnel
  // reloads on each save), each row with its count.
  for (const AdvancedRow& row : services_.model.advancedRows()) {
    if (!d.has(row.destination)) continue;
    const QString name = row.destination == QLatin1String("configEditor") ? QStringLiteral("activeRulesRow")
                                                                           : row.destination + QStringLiteral("Row");
    const QString target = row.destination;
    const QString argument = row.argument;
    advanced.push_back(linkRow(row.icon, row.title, row.subtitle, [&d, target, argument] {
      if (argument.isEmpty()) d.open(target);
      else d.open(target, argument);
    }, name));
  }
  if (!services_.model.activeConfig()) {
    auto* banner = new InlineBanner(
        QStringLiteral("Select or create a configuration to access advanced routing options."), BannerStyle::info,
        QString());
    banner->setObjectName(QStringLiteral("advancedBanner"));
    advanced.push_back(banner);
  }
  if (!advanced.empty()) {
    column_->addWidget(linksSection(QStringLiteral("Advanced"),
                                    QStringLiteral("Tunnel mechanism, plus hand-editing the active configuration \u2014 "
                                                   "rules, hosts, rewrites, scripts and DNS."),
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
  if (auto text = scanQRCode(this, tr("Scan QR Code"), {})) openImport(*text);
}

QWidget* RoutingPage::modeBlock() {
  const ColourScheme scheme = currentScheme();
  auto* block = new QWidget;
  auto* column = bareColumn(block, 12);
  column->addWidget(header(tr("Routing Mode"), tr("How Vindle Proxy decides which traffic goes through the tunnel.")));
  for (const RoutingModeCard& card : services_.model.modeCards()) {
    const RoutingMode mode = card.mode;
    auto* row = new ClickableSurface([this, mode] { services_.model.selectMode(mode); });
    row->setObjectName(QStringLiteral("routingMode.%1").arg(static_cast<int>(mode)));
    row->setAccessibleName(card.title + (card.recommended ? tr(", recommended") : QString()) +
                           (card.selected ? tr(", selected") : QString()));
    row->setAccessibleDescription(card.subtitle);
    auto* line = new QHBoxLayout(row);
    line->setSpacing(12);
    line->addWidget(symbol(card.icon, card.selected ? palette::accent(scheme) : palette::textSecondary(scheme), 24));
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
    line->addWidget(card.selected ? symbol(QStringLiteral("checkmark.circle.fill"), palette::accent(scheme), 22)
                                  : symbol(QStringLiteral("circle"), palette::textTertiary(scheme), 22));
    column->addWidget(new Card(row, false));
  }
  return block;
}

// -- active profile card ------------------------------------------------------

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
  top->addWidget(plainLabel(QStringLiteral("Subscriptions"), TextStyle::headline, palette::textPrimary(scheme)));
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
    column->addWidget(linkRow(QStringLiteral("doc.text.fill"), profile->name, profile->summary, openDetail,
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
    column->addWidget(linkRow(QStringLiteral("square.and.arrow.down"), QStringLiteral("Import a Subscription"),
                              QStringLiteral("Clash and Stash YAML, Surge profiles, or share links"),
                              [&d] {
                                d.open(d.has(QStringLiteral("profileImport")) ? QStringLiteral("profileImport")
                                                                              : QStringLiteral("subscriptions"));
                              },
                              QStringLiteral("importSubscriptionRow")));
  } else {
    column->addWidget(plainLabel(tr("No active profile"), TextStyle::caption, palette::textSecondary(scheme)));
  }
  column->addWidget(divider());
  if (profilesScreen) {
    column->addWidget(linkRow(QStringLiteral("square.stack.3d.up"), QStringLiteral("Profiles"),
                              QStringLiteral("%1 imported").arg(model_.profileCount()),
                              [&d] { d.open(QStringLiteral("subscriptions")); }, QStringLiteral("profilesRow")));
  }
  if (profile) {
    column->addWidget(linkRow(QStringLiteral("square.stack.3d.up"), QStringLiteral("Policy Groups"),
                              groups_.groupsSummary(profile->groupCount), [this] { if (openGroupList_) openGroupList_(); },
                              QStringLiteral("policyGroupsRow")));
    for (const AdvancedRow& row : model_.profileLinks()) {
      const QString target = row.destination;
      const QString argument = row.argument;
      if (target == QLatin1String("profileRules")) {
        column->addWidget(linkRow(row.icon, row.title, row.subtitle, [this, argument] {
          if (openRules_) openRules_(argument);
        }, QStringLiteral("profileRulesRow")));
      } else if (d.has(target)) {
        column->addWidget(linkRow(row.icon, row.title, row.subtitle, [&d, target, argument] {
          d.open(target, argument);
        }, target + QStringLiteral("Row")));
      }
    }
  } else if (groups_.hasVisibleGroups()) {
    // A configuration's own groups: the list is reachable without a profile.
    column->addWidget(linkRow(QStringLiteral("square.stack.3d.up"), QStringLiteral("Policy Groups"), QString(),
                              [this] { if (openGroupList_) openGroupList_(); }, QStringLiteral("policyGroupsRow")));
  }
  column_->addWidget(new Card(content));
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
    emptyColumn->addWidget(symbol(QStringLiteral("doc.text"), palette::textTertiary(scheme), 28), 0, Qt::AlignHCenter);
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
    useLine->addWidget(symbol(QStringLiteral("doc.text.fill"), palette::accent(scheme), 20));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(plainLabel(entry.name, TextStyle::body, palette::textPrimary(scheme)));
    text->addWidget(plainLabel(locale.toString(entry.timestamp.date(), QLocale::ShortFormat), TextStyle::caption,
                          palette::textSecondary(scheme)));
    useLine->addLayout(text, 1);
    if (active) useLine->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), palette::accent(scheme), 20));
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
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Routing"), services_.model.deleteTitle(), QMessageBox::NoButton, this);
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
  column->addWidget(header(title, blurb));
  auto* content = new QWidget;
  auto* stack = bareColumn(content, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) stack->addWidget(divider());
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

// -- routing profiles ---------------------------------------------------------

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
    top->addWidget(symbol(QStringLiteral("arrow.triangle.branch"), palette::textPrimary(scheme), 18));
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
    if (position > 0) rows->addWidget(divider());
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
