#include "app/servers/groups/group_edit_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/servers/groups/group_screens_model.h"

namespace vindle::app {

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
    form_->addWidget(new EmptyStateView(QStringLiteral("square.stack.3d.up.slash"), tr("Group not found")));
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

}  // namespace vindle::app
