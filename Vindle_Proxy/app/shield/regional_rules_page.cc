#include "app/shield/regional_rules_page.h"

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

namespace {

QColor regionalPolicyColour(const QString& policy) {
  if (policy == QLatin1String("Proxy")) return palette::brandBlue();
  if (policy == QLatin1String("Direct")) return palette::success();
  if (policy == QLatin1String("Reject")) return palette::danger();
  return palette::textSecondary(currentScheme());
}


}  // namespace

// -- regional rules ------------------------------------------------------------------

RegionalRulesPage::RegionalRulesPage(RegionalRulesModel& model, std::function<void(const QString& url)> openUrl,
                                     QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("regionalRulesPage"));
  QVBoxLayout* column = titledColumn(this, tr("Regional Rules"));
  QWidget* content = column->parentWidget();
  auto* enabled = new ToggleRow(tr("Use Regional Rules"), model_.isEnabled(), std::nullopt, content);
  enabled->setObjectName(QStringLiteral("regionalEnabled"));
  enabled_ = enabled->toggle();
  column->addWidget(enabled);
  column->addWidget(secondaryText(tr("Per-service rule lists, fetched from a public project, send each service's "
                                     "traffic the way you choose. They take effect the next time you connect."),
                                  content));
  details_ = new QWidget(content);
  auto* details = bareColumn(details_, spacing::s);
  details->addWidget(shieldSectionHeader(tr("Services"), {}, details_));
  auto* servicesBox = new QWidget(details_);
  serviceRows_ = bareColumn(servicesBox);
  details->addWidget(servicesBox);

  details->addWidget(shieldSectionHeader(tr("Status"), {}, details_));
  count_ = secondaryText(QString(), details_, TextStyle::body);
  count_->setObjectName(QStringLiteral("regionalCount"));
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(new QLabel(tr("Cached Rules"), details_), 1);
  countRow->addWidget(count_);
  details->addLayout(countRow);
  update_ = addUpdateRows(details, QStringLiteral("regionalUpdate"), details_);
  result_ = secondaryText(QString(), details_);
  result_->setObjectName(QStringLiteral("regionalResult"));
  details->addWidget(result_);

  auto* add = new ActionRow(tr("Add Custom Source"), QStringLiteral("plus.circle"), false, details_);
  add->setObjectName(QStringLiteral("regionalAddCustom"));
  details->addWidget(add);

  QPushButton* source = sourceLinkButton(tr("Lists published by the blackmatrix7/ios_rule_script project"), 14, false,
                                         RegionalRulesModel::sourcePage(), std::move(openUrl), details_);
  source->setObjectName(QStringLiteral("regionalSource"));
  source->setAccessibleName(QStringLiteral("Regional Rules Source"));
  details->addWidget(source);
  column->addWidget(details_);
  column->addStretch(1);

  connect(enabled, &ToggleRow::toggled, &model_, &RegionalRulesModel::setEnabled);
  connect(update_.button, &QPushButton::clicked, &model_, &RegionalRulesModel::updateNow);
  connect(add, &ActionRow::activated, this, &RegionalRulesPage::openCustomSource);
  followModel(this, model_, &RegionalRulesPage::onChanged, &RegionalRulesModel::reload);
  connect(&model_, &RegionalRulesModel::notSaved, this, [this](const QString& text) {
    warningAlert(QStringLiteral("regionalNotSaved"), tr("Couldn't Save the Setting"), text, this)->open();
  });
}

void RegionalRulesPage::onChanged() {
  const ColourScheme scheme = currentScheme();
  {
    const QSignalBlocker blocker(enabled_);
    enabled_->setChecked(model_.isEnabled());
  }
  details_->setVisible(model_.isEnabled());
  keepShieldScrollPosition(details_);
  clearLayout(serviceRows_);
  std::vector<QWidget*> rows;
  QWidget* box = serviceRows_->parentWidget();
  const auto& services = model_.services();
  for (int i = 0; i < int(services.size()); ++i) {
    const auto& s = services[size_t(i)];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("regional_") + s.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    layout->setSpacing(spacing::s);
    layout->addWidget(shieldSymbol(s.icon, palette::accent(scheme), 18, row));
    auto* toggle = new QCheckBox(s.name, row);
    toggle->setObjectName(QStringLiteral("regionalServiceToggle"));
    toggle->setChecked(s.enabled);
    layout->addWidget(toggle, 1);
    auto* policy = new QToolButton(row);
    policy->setObjectName(QStringLiteral("regionalPolicy"));
    policy->setText(s.policy);
    policy->setPopupMode(QToolButton::InstantPopup);
    policy->setFont(typography(TextStyle::caption));
    const QColor colour = regionalPolicyColour(s.policy);
    policy->setStyleSheet(QStringLiteral("QToolButton{background:%1;color:%2;border:none;border-radius:6px;"
                                         "padding:4px 8px;}QToolButton::menu-indicator{image:none;}")
                              .arg(shieldCss(withAlpha(colour, 0.15)), shieldCss(colour)));
    auto* menu = new QMenu(policy);
    for (const QString& choice : RegionalRulesModel::policies()) {
      QAction* action = menu->addAction(choice);
      action->setCheckable(true);
      action->setChecked(choice == s.policy);
      connect(action, &QAction::triggered, this, [this, i, choice] { model_.setPolicy(i, choice); });
    }
    policy->setMenu(menu);
    layout->addWidget(policy);
    connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) { model_.setServiceEnabled(i, on); });
    rows.push_back(row);
  }
  if (!rows.empty()) serviceRows_->addWidget(shieldRowsCard(rows, box));
  count_->setText(QString::number(model_.ruleCount()));
  update_.show(model_.lastUpdated(), model_.isUpdating());
  result_->setVisible(model_.updateResult().has_value());
  if (model_.updateResult()) result_->setText(*model_.updateResult());
}

void RegionalRulesPage::openCustomSource() {
  auto* dialog = closingSheet(this, tr("Custom Source"), QStringLiteral("regionalCustomSheet"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  layout->addWidget(secondaryText(tr("List Address"), dialog));
  auto* field = new QLineEdit(customURL_, dialog);
  field->setObjectName(QStringLiteral("regionalCustomURL"));
  field->setPlaceholderText(QStringLiteral("https://\u2026"));
  layout->addWidget(field);
  auto* error = secondaryText(QString(), dialog);
  error->setObjectName(QStringLiteral("regionalCustomError"));
  error->setStyleSheet(QStringLiteral("color:%1;").arg(shieldCss(palette::danger())));
  error->hide();
  layout->addWidget(error);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* addButton = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
  addButton->setDefault(true);
  buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  addButton->setEnabled(!customURL_.isEmpty());
  connect(field, &QLineEdit::textChanged, dialog, [this, addButton](const QString& text) {
    customURL_ = text;
    addButton->setEnabled(!text.isEmpty());
  });
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, error] {
    if (auto refused = model_.addCustomSource(customURL_)) {
      error->setText(*refused);
      error->show();
      return;
    }
    customURL_.clear();
    dialog->accept();
  });
  dialog->resize(420, 180);
  dialog->open();
}

}  // namespace vindle::app
