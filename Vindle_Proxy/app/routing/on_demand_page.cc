#include "app/routing/on_demand_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = secondaryText(text, parent, TextStyle::captionBold);
  label->setContentsMargins(4, 12, 0, 2);
  return label;
}

// A row that is a button: a choice with a checkmark when it is the one.
QWidget* choiceRow(const QString& text, bool checked, std::function<void()> chosen, QWidget* parent) {
  auto* row = new ClickableSurface(std::move(chosen), {}, parent);
  row->setObjectName(QStringLiteral("onDemandChoice"));
  row->setAccessibleName(text);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 8, 12, 8);
  auto* title = new QLabel(text, row);  // the stored text itself
  title->setFont(typography(TextStyle::body));
  line->addWidget(title, 1);
  if (checked) {
    auto* mark = new QLabel(row);
    mark->setObjectName(QStringLiteral("checkmark"));
    mark->setPixmap(symbolIcon(QStringLiteral("checkmark"), palette::accent(currentScheme()), 16).pixmap(16, 16));
    line->addWidget(mark);
  }
  return row;
}

// The domain list: a field and a plus button, then the rules, each with a
// delete button.
class DomainRulesPage final : public QWidget {
 public:
  // "Done" is the owner's to connect.
  DomainRulesPage(OnDemandModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("domainRulesPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 16);
    auto* bar = new QHBoxLayout;
    bar->addWidget(pageTitle(tr("Domain Rules"), this), 1);
    auto* finish = new QPushButton(tr("Done"), this);
    finish->setObjectName(QStringLiteral("domainRulesDone"));
    bar->addWidget(finish);
    outer->addLayout(bar);
    auto* entry = new QHBoxLayout;
    auto* field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("newDomain"));
    field->setPlaceholderText(OnDemandModel::domainPlaceholder());
    entry->addWidget(field, 1);
    auto* add = symbolButton(QStringLiteral("addDomain"), QStringLiteral("plus.circle"),
                             palette::brandPrimary(currentScheme()), 20, this);
    add->setAccessibleName(tr("Add"));
    connect(add, &QToolButton::clicked, this, [this, field] {
      if (model_.addDomain(field->text())) field->clear();  // without an entry the text stays
    });
    entry->addWidget(add);
    outer->addLayout(entry);
    rules_ = new QVBoxLayout;
    outer->addLayout(rules_);
    outer->addStretch(1);
    connect(&model_, &OnDemandModel::changed, this, [this] { rebuild(); });
    rebuild();
  }

 private:
  void rebuild() {
    clearLayout(rules_);
    const auto& settings = model_.settings();
    if (!settings || settings->domainRules.empty()) return;
    rules_->addWidget(heading(tr("Current Rules"), this));
    for (int i = 0; i < static_cast<int>(settings->domainRules.size()); ++i) {
      auto* row = new QWidget(this);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(12, 4, 4, 4);
      line->addWidget(new QLabel(QString::fromStdString(settings->domainRules[i]), row), 1);
      auto* remove = symbolButton(QStringLiteral("deleteDomain"), QStringLiteral("trash"),
                                  palette::systemRed(currentScheme()), 16, row);
      remove->setAccessibleName(tr("Delete"));
      connect(remove, &QToolButton::clicked, this, [this, i] { model_.deleteDomains({i}); });
      line->addWidget(remove);
      rules_->addWidget(row);
    }
  }

  OnDemandModel& model_;
  QVBoxLayout* rules_;
};

}  // namespace

OnDemandPage::OnDemandPage(OnDemandStore& store, QWidget* parent) : QWidget(parent), model_(store) {
  setObjectName(QStringLiteral("onDemandPage"));
  auto* outer = bareColumn(this);
  auto* root = new QWidget;
  auto* rootColumn = new QVBoxLayout(root);
  rootColumn->setContentsMargins(16, 12, 16, 12);
  rootColumn->addWidget(pageTitle(tr("On Demand"), root));
  auto* body = new QWidget(root);
  column_ = bareColumn(body, 2);
  rootColumn->addWidget(body);
  rootColumn->addStretch(1);
  stack_ = pageStack(this, outer, root);
  connect(&model_, &OnDemandModel::changed, this, &OnDemandPage::rebuild);
  model_.loadActiveConfig();
  rebuild();
  refreshOnShow(this, [this] { model_.loadActiveConfig(); });
}

void OnDemandPage::rebuild() {
  clearLayout(column_);
  auto* holder = column_->parentWidget();
  const auto& settings = model_.settings();
  if (!settings) {
    auto* none = secondaryText(tr("No active configuration"), holder, TextStyle::body);
    none->setObjectName(QStringLiteral("noActiveConfiguration"));
    column_->addWidget(none);
    return;
  }
  auto toggle = [&](const QString& title, bool on, void (OnDemandModel::*set)(bool), const char* name) {
    auto* row = new ToggleRow(title, on, std::nullopt, holder);
    row->setObjectName(QLatin1String(name));
    connect(row, &ToggleRow::toggled, this, [this, set](bool value) {
      // After the click has finished: the rows are built again.
      QMetaObject::invokeMethod(this, [this, set, value] { (model_.*set)(value); }, Qt::QueuedConnection);
    });
    column_->addWidget(row);
  };
  toggle(tr("Enable On Demand"), settings->enabled, &OnDemandModel::setEnabled, "enableOnDemand");
  if (model_.detailsShown()) {
    column_->addWidget(heading(tr("Match Options"), holder));
    const auto checked = model_.checkedInterface();
    for (int i = 0; i < onDemandInterfaces().size(); ++i) {
      column_->addWidget(choiceRow(
          onDemandInterfaceTitle(onDemandInterfaces().at(i)), checked == i,
          [this, i] { QMetaObject::invokeMethod(this, [this, i] { model_.selectInterface(i); }, Qt::QueuedConnection); },
          holder));
    }
    column_->addWidget(heading(tr("Advanced"), holder));
    toggle(tr("Disconnect on Sleep"), settings->disconnectOnSleep, &OnDemandModel::setDisconnectOnSleep,
           "disconnectOnSleep");
    toggle(tr("Show Message"), settings->showMessage, &OnDemandModel::setShowMessage, "showMessage");
    column_->addWidget(heading(tr("Domain Rules"), holder));
    auto* rules = new ChevronRow(tr("Rules"), std::nullopt, holder);
    rules->setObjectName(QStringLiteral("domainRulesRow"));
    auto* count = secondaryText(QString::number(model_.domainRuleCount()), rules, TextStyle::body);
    count->setObjectName(QStringLiteral("domainRuleCount"));
    auto* line = static_cast<QBoxLayout*>(rules->layout());
    line->insertWidget(line->count() - 1, count);  // before the chevron
    connect(rules, &ChevronRow::activated, this, [this] { openDomainRules(); });
    column_->addWidget(rules);
  }
  if (model_.errorMessage() && !errorShown_) QMetaObject::invokeMethod(this, &OnDemandPage::showError, Qt::QueuedConnection);
}

void OnDemandPage::showError() {
  if (!model_.errorMessage() || errorShown_) return;
  errorShown_ = true;
  QMessageBox box(QMessageBox::Warning, tr("Error"), *model_.errorMessage(), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("onDemandError"));
  showPlainText(&box);
  box.exec();
  errorShown_ = false;
  model_.dismissError();
}

QWidget* OnDemandPage::openDomainRules() {
  auto* page = new DomainRulesPage(model_, nullptr);
  connect(page->findChild<QPushButton*>(QStringLiteral("domainRulesDone")), &QPushButton::clicked, this,
          pushOnStack(stack_, page));
  return page;
}

}  // namespace vindle::app
