#include "app/profiles/config/rule_form_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/routing/routing_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

RuleFormDialog::RuleFormDialog(RuleFormModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("ruleForm"));
  setWindowTitle(model_.title());
  setMinimumWidth(460);
  const ColourScheme scheme = currentScheme();
  auto* column = bareColumn(this);
  auto* form = new QWidget(this);
  auto* fields = new QVBoxLayout(form);
  fields->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  fields->setSpacing(spacing::s);
  fields->addWidget(styledLabel(model_.title(), TextStyle::headline, palette::textPrimary(scheme)));
  if (model_.typeEditable()) {
    type_ = new QComboBox(form);
    type_->setObjectName(QStringLiteral("type"));
    type_->setAccessibleName(tr("Type"));
    for (RuleType t : RuleFormModel::typeOptions()) {
      const auto raw = rawValue(t);
      type_->addItem(QString::fromLatin1(raw.data(), qsizetype(raw.size())), static_cast<int>(t));  // the rule's own keyword
    }
    type_->setCurrentIndex(type_->findData(static_cast<int>(model_.type())));
    connect(type_, &QComboBox::currentIndexChanged, this,
            [this] { model_.setType(static_cast<RuleType>(type_->currentData().toInt())); });
    auto* row = new QHBoxLayout;
    row->addWidget(styledLabel(tr("Type"), TextStyle::body, palette::textPrimary(scheme)));
    row->addWidget(type_, 1);
    fields->addLayout(row);
  } else {
    const auto raw = rawValue(model_.type());
    readOnly_ = styledLabel(tr("Type") + QStringLiteral("  ") + QString::fromLatin1(raw.data(), qsizetype(raw.size())),
                     TextStyle::body, palette::textPrimary(scheme), form);
    fields->addWidget(readOnly_);
    fields->addWidget(styledLabel(model_.value(), TextStyle::captionMono, palette::textSecondary(scheme), form));
  }
  value_ = new QLineEdit(form);
  value_->setObjectName(QStringLiteral("value"));
  value_->setText(model_.value());
  connect(value_, &QLineEdit::textEdited, this, [this](const QString& v) { model_.setValue(v); });
  fields->addWidget(value_);
  hint_ = styledLabel(QString(), TextStyle::caption, palette::textSecondary(scheme), form);
  hint_->setWordWrap(true);
  fields->addWidget(hint_);
  policy_ = new QComboBox(form);
  policy_->setObjectName(QStringLiteral("policy"));
  policy_->setAccessibleName(tr("Policy"));
  for (const QString& name : model_.policyOptions()) policy_->addItem(name, name);  // a group's own name, or a built-in policy
  policy_->setCurrentIndex(policy_->findData(model_.policy()));
  connect(policy_, &QComboBox::currentIndexChanged, this,
          [this] { model_.setPolicy(policy_->currentData().toString()); });
  auto* policyRow = new QHBoxLayout;
  policyRow->addWidget(styledLabel(tr("Policy"), TextStyle::body, palette::textPrimary(scheme)));
  policyRow->addWidget(policy_, 1);
  fields->addLayout(policyRow);
  auto* noResolve = new QCheckBox(tr("No Resolve"), form);
  noResolve->setObjectName(QStringLiteral("noResolve"));
  noResolve->setChecked(model_.noResolve());
  connect(noResolve, &QCheckBox::toggled, this, [this](bool on) { model_.setNoResolve(on); });
  noResolve_ = noResolve;
  fields->addWidget(noResolve);
  problem_ = problemLabel(form);
  fields->addWidget(problem_);
  fields->addStretch(1);
  column->addWidget(form, 1);
  SheetBar bar = addSheetBar(this, column);
  save_ = bar.save;
  connect(save_, &QPushButton::clicked, this, [this] {
    if (model_.save()) accept();
  });
  followModel(this, model_, &RuleFormDialog::onChanged);
  // Typing starts in the value (the type has a sensible default); a type
  // that takes no value starts on the type.
  if (model_.showsValueField()) value_->setFocus(Qt::OtherFocusReason);
  else if (type_) type_->setFocus(Qt::OtherFocusReason);
}

void RuleFormDialog::onChanged() {
  value_->setVisible(model_.showsValueField());
  value_->setPlaceholderText(model_.placeholder());
  const auto hint = model_.hint();
  hint_->setText(hint.value_or(QString()));
  hint_->setVisible(hint.has_value() && model_.typeEditable());
  noResolve_->setVisible(model_.showsNoResolve());
  // Shown once something was typed or the type needs nothing: a fresh form
  // is not an error yet.
  showProblem(problem_, model_.value().isEmpty() ? std::nullopt : model_.problem());
  save_->setEnabled(model_.canSave());
}

}  // namespace vindle::app
