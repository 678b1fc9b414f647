#include "app/servers/group_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/rows.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"

namespace vindle::app {

namespace {

QLabel* symbolLabel(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
  l->setFixedWidth(size + 4);
  return l;
}

// A toolbar button: a probe run's "done/total" while one runs, else its symbol.
void showProgressOrSymbol(QToolButton* button, const std::optional<QString>& progress, const QString& symbol) {
  if (progress) {
    button->setIcon({});
    button->setText(*progress);
  } else {
    button->setText({});
    button->setIcon(symbolIcon(symbol, palette::brandPrimary(currentScheme()), 22));
  }
}

// A flat button named `name` in the caption size and the brand colour: the
// groups section's "Test All" and "All Policy Groups".
QPushButton* captionLinkButton(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setFont(typography(TextStyle::caption));
  button->setStyleSheet(QStringLiteral("color:%1;").arg(palette::brandPrimary(currentScheme()).name()));
  return button;
}

// Lays out a group page on `page`: a bar with `title` at the leading edge and
// a flat tool button named `name` for `action` (its accessible name) at the
// trailing one, over the page's scrolling column of rows (into `list`).
// Returns the button.
QToolButton* groupPageBar(QWidget* page, const QString& title, const QString& name, const QString& action,
                          QVBoxLayout** list) {
  auto* outer = bareColumn(page);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 0);
  bar->addWidget(plainLabel(title, TextStyle::title, palette::textPrimary(currentScheme()), page));
  bar->addStretch(1);
  auto* button = new QToolButton(page);
  button->setObjectName(name);
  button->setAccessibleName(action);
  button->setAutoRaise(true);
  bar->addWidget(button);
  outer->addLayout(bar);
  *list = listScrollColumn(page, outer);
  return button;
}

QString chipStateName(LatencyChip::State state) {
  switch (state) {
    case LatencyChip::State::none: return QStringLiteral("none");
    case LatencyChip::State::probing: return QStringLiteral("probing");
    case LatencyChip::State::failed: return QStringLiteral("failed");
    case LatencyChip::State::measured: return QStringLiteral("measured");
  }
  return {};
}

}  // namespace

QColor chipColour(ChipBand band) {
  switch (band) {
    case ChipBand::fast: return QColor(52, 199, 89);
    case ChipBand::good: return QColor::fromRgbF(0.6f, 0.8f, 0.2f);
    case ChipBand::slow: return QColor(255, 204, 0);
    case ChipBand::poor: return QColor(255, 149, 0);
  }
  return {};
}

QWidget* makeLatencyChip(const LatencyChip& chip, QWidget* parent) {
  const ColourScheme scheme = currentScheme();
  switch (chip.state) {
    case LatencyChip::State::none: return nullptr;
    case LatencyChip::State::probing: {
      auto* busy = plainLabel(QStringLiteral("\u2022\u2022\u2022"), TextStyle::caption, palette::textSecondary(scheme), parent);
      busy->setObjectName(QStringLiteral("latencyProbing"));
      busy->setAccessibleName(QObject::tr("Testing"));
      return busy;
    }
    case LatencyChip::State::failed: {
      auto* badge = new Badge(chip.text, palette::textTertiary(scheme), parent);
      badge->setAccessibleName(chip.accessibleLabel);
      return badge;
    }
    case LatencyChip::State::measured: {
      auto* badge = new Badge(chip.text, chipColour(chip.band), parent);
      badge->setAccessibleName(chip.accessibleLabel);
      return badge;
    }
  }
  return nullptr;
}

// -- list -------------------------------------------------------------------

GroupListPage::GroupListPage(GroupListModel& model, std::function<void(const QString&)> openGroup, QWidget* parent)
    : QWidget(parent), model_(model), openGroup_(std::move(openGroup)) {
  setObjectName(QStringLiteral("groupListPage"));
  benchmark_ = groupPageBar(this, tr("Groups"), QStringLiteral("benchmarkAll"), tr("Benchmark all groups"), &list_);
  benchmark_->setToolTip(tr("Benchmark all groups"));
  connect(benchmark_, &QToolButton::clicked, this, [this] { model_.benchmarkAll(); });
  followModel(this, model_, &GroupListPage::rebuild);
  refreshOnShow(this, [this] {
    model_.reload();  // the store publishes; rebuild follows
    rebuild();
  });
}

void GroupListPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  showProgressOrSymbol(benchmark_, model_.progressText(), QStringLiteral("bolt.horizontal.circle"));
  clearLayout(list_);
  if (!model_.hasVisibleGroups()) {
    list_->addWidget(new EmptyStateView(
        QStringLiteral("square.stack.3d.up.slash"), QStringLiteral("No policy groups"),
        QStringLiteral("Policy groups come from a Clash or Stash configuration. Import a subscription to get your "
                       "provider's groups.")));
    list_->addStretch(1);
    return;
  }
  if (auto held = model_.overrideText(QDateTime::currentDateTime())) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(8);
    column->addWidget(plainLabel(*held, TextStyle::body, palette::textPrimary(scheme), box));
    auto* revert = new QPushButton(tr("Revert now"), box);
    revert->setObjectName(QStringLiteral("revertOverride"));
    revert->setFont(typography(TextStyle::caption));
    revert->setFlat(true);
    connect(revert, &QPushButton::clicked, this, [this] { model_.revertOverride(); });
    column->addWidget(revert, 0, Qt::AlignLeft);
    list_->addWidget(new Card(box, false));
  }
  for (const GroupCard& card : model_.cards()) {
    const QString tag = card.tag;
    auto* row = new ClickableSurface([this, tag] { if (openGroup_) openGroup_(tag); }, {}, nullptr);
    row->setObjectName(QStringLiteral("groupCard.") + tag);
    row->setAccessibleName(card.accessibleLabel);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(plainLabel(card.tag, TextStyle::body, palette::textPrimary(scheme), row));
    first->addWidget(new Pill(card.typeName, palette::brandPrimary(scheme), false, row));
    first->addStretch(1);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    second->addWidget(symbolLabel(QStringLiteral("arrow.turn.down.right"), palette::textTertiary(scheme), 14, row));
    second->addWidget(plainLabel(card.current, TextStyle::caption, palette::textSecondary(scheme), row));
    if (card.chip) {
      if (QWidget* chip = makeLatencyChip(*card.chip, row)) second->addWidget(chip);
    }
    second->addStretch(1);
    second->addWidget(plainLabel(tr("%1 members").arg(card.memberCount), TextStyle::caption, palette::textTertiary(scheme), row));
    column->addLayout(second);
    list_->addWidget(new Card(row, false));
  }
  list_->addStretch(1);
}

// -- detail -----------------------------------------------------------------

GroupDetailPage::GroupDetailPage(GroupDetailModel& model, std::function<void()> edit, QWidget* parent)
    : QWidget(parent), model_(model), edit_(std::move(edit)) {
  setObjectName(QStringLiteral("groupDetailPage"));
  actions_ = groupPageBar(this, QString::fromStdString(model_.tag()), QStringLiteral("groupActions"),
                          tr("Group Actions"), &list_);
  actions_->setPopupMode(QToolButton::InstantPopup);
  followModel(this, model_, &GroupDetailPage::rebuild);
}

void GroupDetailPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  // The toolbar menu: sort, benchmark, edit (a profile's groups only). One
  // menu for the page's life, filled as it opens: a rebuild never replaces
  // the menu a person has open.
  if (actions_->menu() == nullptr) {
    auto* menu = new QMenu(actions_);
    menu->setObjectName(QStringLiteral("groupActionsMenu"));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillActionsMenu(menu); });
    fillActionsMenu(menu);
    actions_->setMenu(menu);
  }
  showProgressOrSymbol(actions_, model_.progressText(), QStringLiteral("ellipsis.circle"));

  clearLayout(list_);
  auto found = model_.group();
  if (!found) {
    list_->addWidget(new EmptyStateView(QStringLiteral("square.stack.3d.up.slash"), QStringLiteral("Group not found")));
    list_->addStretch(1);
    return;
  }
  if (model_.showsAutomaticBanner()) {
    list_->addWidget(new InlineBanner(
        QStringLiteral("This group picks automatically. Right-click a member to override it temporarily."),
        BannerStyle::info, QString()));
  }
  list_->addWidget(plainLabel(model_.header(), TextStyle::captionBold, palette::textSecondary(scheme), nullptr));
  auto* card = new QWidget;
  auto* rows = bareColumn(card, 0);
  bool first = true;
  for (const MemberRow& member : model_.members()) {
    if (!first) {
      auto* line = new QFrame(card);
      line->setFrameShape(QFrame::HLine);
      line->setStyleSheet(QStringLiteral("color:%1").arg(palette::separator(scheme).name(QColor::HexArgb)));
      rows->addWidget(line);
    }
    first = false;
    const QString name = member.name;
    auto* row = new ClickableSurface([this, name] { model_.activate(name); },
                                 [this, name](QPoint at) { showMemberMenu(name, at); }, card);
    row->setObjectName(QStringLiteral("member.") + name);
    row->setAccessibleName(name + (member.current ? tr(", selected") : QString()));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 8, 4, 8);
    line->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(plainLabel(name, TextStyle::body, palette::textPrimary(scheme), row));
    if (!member.detail.isEmpty()) text->addWidget(plainLabel(member.detail, TextStyle::caption, palette::textSecondary(scheme), row));
    line->addLayout(text);
    line->addStretch(1);
    if (QWidget* chip = makeLatencyChip(member.chip, row)) {
      // Named for what it shows ("latency.NAME.failed"), for the walks.
      chip->setObjectName(QStringLiteral("latency.%1.%2").arg(name, chipStateName(member.chip.state)));
      line->addWidget(chip);
    }
    if (member.current) {
      QLabel* mark = symbolLabel(QStringLiteral("checkmark"), palette::brandPrimary(scheme), 16, row);
      mark->setObjectName(QStringLiteral("current.") + name);
      line->addWidget(mark);
    }
    rows->addWidget(row);
  }
  list_->addWidget(new Card(card, false));
  auto* footer = plainLabel(model_.footer(), TextStyle::caption, palette::textSecondary(scheme), nullptr);
  footer->setWordWrap(true);
  list_->addWidget(footer);
  list_->addStretch(1);
}

void GroupDetailPage::fillActionsMenu(QMenu* menu) {
  menu->clear();
  auto* sortMenu = menu->addMenu(tr("Sort"));
  for (MemberSort sort : allMemberSorts()) {
    QAction* action = sortMenu->addAction(memberSortTitle(sort));
    action->setCheckable(true);
    action->setChecked(sort == model_.sort());
    connect(action, &QAction::triggered, this, [this, sort] { model_.setSort(sort); });
  }
  connect(menu->addAction(tr("Benchmark")), &QAction::triggered, this, [this] { model_.benchmark(); });
  if (model_.canEdit() && edit_) {
    connect(menu->addAction(tr("Edit Group\u2026")), &QAction::triggered, this, [this] { edit_(); });
  }
}

void GroupDetailPage::showMemberMenu(const QString& member, const QPoint& at) {
  QMenu menu(this);
  connect(menu.addAction(tr("Temporarily Override Group")), &QAction::triggered, this,
          [this, member] { askOverride(member); });
  connect(menu.addAction(tr("Speed Test")), &QAction::triggered, this, [this] { model_.benchmark(); });
  menu.exec(at);
}

void GroupDetailPage::askOverride(const QString& member) {
  QMessageBox box(QMessageBox::Question, tr("Temporarily override %1").arg(QString::fromStdString(model_.tag())),
                  QString(), QMessageBox::NoButton, this);
  std::vector<std::pair<QAbstractButton*, int>> choices;
  for (int minutes : GroupDetailModel::overrideMinutes()) {
    choices.emplace_back(box.addButton(tr("%1 minutes").arg(minutes), QMessageBox::AcceptRole), minutes);
  }
  box.addButton(tr("Cancel"), QMessageBox::RejectRole);
  box.exec();
  for (auto& [button, minutes] : choices) {
    if (box.clickedButton() == button) model_.overrideWith(member, minutes);
  }
}

// -- edit sheet -------------------------------------------------------------

GroupEditDialog::GroupEditDialog(GroupEditModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("groupEditSheet"));
  auto found = model_.group();
  setWindowTitle(found ? QString::fromStdString(found->tag) : QString());
  setMinimumSize(620, 560);
  auto* outer = new QVBoxLayout(this);
  form_ = listScrollColumn(this, outer);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  QPushButton* save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
  save->setObjectName(QStringLiteral("saveGroup"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { model_.save(); });
  connect(&model_, &GroupEditModel::saved, this, &QDialog::accept);
  outer->addWidget(buttons);
  model_.load();
  rebuild();
}

void GroupEditDialog::rebuild() {
  const ColourScheme scheme = currentScheme();
  clearLayout(form_);
  if (!model_.found()) {
    form_->addWidget(new EmptyStateView(QStringLiteral("square.stack.3d.up.slash"), QStringLiteral("Group not found")));
    form_->addStretch(1);
    return;
  }
  auto section = [&](const QString& header, QWidget* content, const QString& footer) {
    if (!header.isEmpty()) form_->addWidget(plainLabel(header, TextStyle::captionBold, palette::textSecondary(scheme), nullptr));
    form_->addWidget(new Card(content, false));
    if (!footer.isEmpty()) {
      auto* f = plainLabel(footer, TextStyle::caption, palette::textSecondary(scheme), nullptr);
      f->setWordWrap(true);
      form_->addWidget(f);
    }
  };
  // Where the device is and what the rules pick there.
  auto* network = new QWidget;
  auto* networkForm = new QFormLayout(network);
  auto* where = new QLabel(model_.currentNetworkText(), network);
  auto* willUse = new QLabel(model_.willUseText(), network);
  willUse->setObjectName(QStringLiteral("willUse"));
  networkForm->addRow(tr("Current network"), where);
  networkForm->addRow(tr("Will use"), willUse);
  section({}, network, {});

  auto* rules = new QWidget;
  auto* ruleColumn = new QVBoxLayout(rules);
  const auto members = model_.memberNames();
  for (int i = 0; i < static_cast<int>(model_.rules.size()); ++i) {
    const auto& rule = model_.rules[static_cast<std::size_t>(i)];
    auto* row = new QWidget(rules);
    auto* rowColumn = bareColumn(row, 8);
    auto* top = new QHBoxLayout;
    top->addWidget(plainLabel(GroupEditModel::triggerLabel(rule.trigger.kind), TextStyle::caption, palette::textSecondary(scheme), row));
    top->addStretch(1);
    auto* member = new QComboBox(row);
    for (const auto& m : members) member->addItem(QString::fromStdString(m));
    member->setCurrentText(QString::fromStdString(rule.member));
    connect(member, &QComboBox::currentTextChanged, this, [this, i, willUse](const QString& text) {
      model_.setRuleMember(i, text.toStdString());
      willUse->setText(model_.willUseText());
    });
    top->addWidget(member);
    auto* up = new QToolButton(row);
    up->setText(QStringLiteral("\u2191"));
    up->setAccessibleName(tr("Move up"));
    up->setEnabled(i > 0);
    connect(up, &QToolButton::clicked, this, [this, i] { model_.moveRule(i, i - 1); QMetaObject::invokeMethod(this, &GroupEditDialog::rebuild, Qt::QueuedConnection); });
    top->addWidget(up);
    auto* remove = new QToolButton(row);
    remove->setIcon(symbolIcon(QStringLiteral("trash"), palette::systemRed(scheme), 16));
    remove->setAccessibleName(tr("Delete"));
    connect(remove, &QToolButton::clicked, this, [this, i] { model_.removeRule(i); QMetaObject::invokeMethod(this, &GroupEditDialog::rebuild, Qt::QueuedConnection); });
    top->addWidget(remove);
    rowColumn->addLayout(top);
    if (rule.trigger.kind == PolicyGroup::SSIDRule::Trigger::Kind::ssid) {
      auto* pattern = new QLineEdit(QString::fromStdString(rule.trigger.pattern), row);
      pattern->setPlaceholderText(tr("Network name (Home-* matches Home-5G)"));
      connect(pattern, &QLineEdit::textEdited, this, [this, i, willUse](const QString& text) {
        model_.setRulePattern(i, text.toStdString());
        willUse->setText(model_.willUseText());
      });
      rowColumn->addWidget(pattern);
    }
    ruleColumn->addWidget(row);
  }
  auto* add = new QToolButton(rules);
  add->setObjectName(QStringLiteral("addRule"));
  add->setText(tr("Add Rule"));
  add->setIcon(symbolIcon(QStringLiteral("plus.circle"), palette::brandPrimary(scheme), 18));
  add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  add->setPopupMode(QToolButton::InstantPopup);
  auto* addMenu = new QMenu(add);
  using K = PolicyGroup::SSIDRule::Trigger::Kind;
  const std::pair<K, QString> items[] = {{K::ssid, tr("When on a Wi-Fi network\u2026")},
                                         {K::cellular, tr("When on cellular")},
                                         {K::wired, tr("When on wired Ethernet")},
                                         {K::default_, tr("On any other network")}};
  for (const auto& [kind, title] : items) {
    connect(addMenu->addAction(title), &QAction::triggered, this, [this, kind = kind] {
      model_.addRule(kind);
      QMetaObject::invokeMethod(this, &GroupEditDialog::rebuild, Qt::QueuedConnection);
    });
  }
  add->setMenu(addMenu);
  ruleColumn->addWidget(add, 0, Qt::AlignLeft);
  section(tr("SSID Policy"), rules,
          tr("Rules are checked in order and the first match wins, so put your most specific network first and any "
             "catch-all last."));

  if (model_.showsHealthCheck()) {
    auto* health = new QWidget;
    auto* healthForm = new QFormLayout(health);
    auto field = [&](const QString& title, QString& value, const char* name, bool number) {
      auto* edit = new QLineEdit(value, health);
      edit->setObjectName(QString::fromLatin1(name));
      QLabel* note = nullptr;
      if (number) {
        note = plainLabel(QString(), TextStyle::caption, palette::danger(), health);
        note->setObjectName(QString::fromLatin1(name) + QStringLiteral("Note"));
        auto said = GroupEditModel::numberFieldNote(value);
        note->setText(said.value_or(QString()));
        note->setVisible(said.has_value());
      }
      connect(edit, &QLineEdit::textEdited, this, [&value, note](const QString& text) {
        value = text;
        if (!note) return;
        auto said = GroupEditModel::numberFieldNote(text);
        note->setText(said.value_or(QString()));
        note->setVisible(said.has_value());
      });
      healthForm->addRow(title, edit);
      if (note) healthForm->addRow(QString(), note);
    };
    field(QStringLiteral("http://www.gstatic.com/generate_204"), model_.testURL, "testURL", false);
    field(tr("Interval (seconds)"), model_.interval, "interval", true);
    field(tr("Tolerance (ms)"), model_.tolerance, "tolerance", true);
    section(tr("Health Check"), health,
            tr("Tolerance stops the group flipping between nodes whose latencies are nearly identical."));
  }
  if (model_.showsStrategy()) {
    auto* strategy = new QWidget;
    auto* strategyForm = new QFormLayout(strategy);
    auto* picker = new QComboBox(strategy);
    for (const auto& [stored, shown] : GroupEditModel::strategies()) picker->addItem(tr(shown), QString::fromLatin1(stored));
    picker->setCurrentIndex(picker->findData(model_.strategy));  // -1: a value outside the three
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker](int index) {
      if (index >= 0) model_.strategy = picker->itemData(index).toString();
    });
    strategyForm->addRow(tr("Strategy"), picker);
    section({}, strategy,
            tr("Consistent hashing sends the same destination to the same node. Sticky sessions also keeps each "
               "client on one node."));
  }
  auto* switches = new QWidget;
  auto* switchColumn = new QVBoxLayout(switches);
  auto* hidden = new QCheckBox(tr("Hide from selector"), switches);
  hidden->setChecked(model_.hidden);
  connect(hidden, &QCheckBox::toggled, this, [this](bool on) { model_.hidden = on; });
  auto* udp = new QCheckBox(tr("Disable UDP"), switches);
  udp->setChecked(model_.disableUDP);
  connect(udp, &QCheckBox::toggled, this, [this](bool on) { model_.disableUDP = on; });
  switchColumn->addWidget(hidden);
  switchColumn->addWidget(udp);
  section({}, switches, tr("Hidden groups still route traffic; they just don't appear in the picker."));
  form_->addStretch(1);
}

// -- server list section ----------------------------------------------------

QWidget* makeGroupDetailHost(PolicyGroups& groups, ToastCenter& toasts, const QString& tag) {
  auto* host = new QWidget;
  host->setObjectName(QStringLiteral("groupDetailHost"));
  auto* model = new GroupDetailModel(groups, tag.toStdString(), host);
  auto* layout = bareColumn(host);
  layout->addWidget(new GroupDetailPage(*model, [&groups, &toasts, tag, host] {
    GroupEditModel edit(groups, tag.toStdString(), &toasts);
    GroupEditDialog dialog(edit, host);
    dialog.exec();
  }));
  return host;
}

GroupsSection::GroupsSection(GroupListModel& model, std::function<void(const QString&)> openGroup,
                             std::function<void()> openAll, QWidget* parent)
    : QWidget(parent), model_(model), openGroup_(std::move(openGroup)), openAll_(std::move(openAll)) {
  setObjectName(QStringLiteral("groupsSection"));
  rows_ = bareColumn(this, 6);
  followModel(this, model_, &GroupsSection::rebuild, &GroupListModel::reload);
}

void GroupsSection::rebuild() {
  const ColourScheme scheme = currentScheme();
  clearLayout(rows_);
  if (!model_.hasVisibleGroups()) return;
  auto* header = new QHBoxLayout;
  header->addWidget(plainLabel(tr("Policy Groups"), TextStyle::headline, palette::textPrimary(scheme), this));
  header->addStretch(1);
  if (auto testing = model_.testingText()) {
    header->addWidget(plainLabel(*testing, TextStyle::caption, palette::textSecondary(scheme), this));
  } else {
    QPushButton* test = captionLinkButton(tr("Test All"), QStringLiteral("testAllGroups"), this);
    connect(test, &QPushButton::clicked, this, [this] { model_.benchmarkAll(); });
    header->addWidget(test);
  }
  rows_->addLayout(header);
  auto* card = new QWidget;
  auto* column = new QVBoxLayout(card);
  column->setSpacing(4);
  for (const GroupCard& group : model_.cards()) {
    const QString tag = group.tag;
    auto* row = new ClickableSurface([this, tag] { if (openGroup_) openGroup_(tag); }, {}, card);
    row->setObjectName(QStringLiteral("groupRow.") + tag);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    line->addWidget(symbolLabel(group.icon, palette::brandPrimary(scheme), 20, row));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(plainLabel(group.tag, TextStyle::body, palette::textPrimary(scheme), row));
    text->addWidget(plainLabel(group.memberCount ? group.current : group.typeName, TextStyle::caption,
                          palette::textSecondary(scheme), row));
    line->addLayout(text);
    line->addStretch(1);
    if (group.chip) {
      if (QWidget* chip = makeLatencyChip(*group.chip, row)) line->addWidget(chip);
    }
    column->addWidget(row);
  }
  QPushButton* all = captionLinkButton(tr("All Policy Groups"), QStringLiteral("allPolicyGroups"), card);
  connect(all, &QPushButton::clicked, this, [this] { if (openAll_) openAll_(); });
  column->addWidget(all, 0, Qt::AlignLeft);
  rows_->addWidget(new Card(card, false));
}

}  // namespace vindle::app
