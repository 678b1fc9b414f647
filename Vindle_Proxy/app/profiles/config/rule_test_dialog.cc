#include "app/profiles/config/rule_test_dialog.h"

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

RuleTestDialog::RuleTestDialog(RuleTestModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("ruleTest"));
  setWindowTitle(tr("Test Rule"));
  setMinimumWidth(460);
  const ColourScheme scheme = currentScheme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  column->setSpacing(spacing::s);
  auto* top = new QHBoxLayout;
  top->addWidget(styledLabel(tr("Test Rule"), TextStyle::headline, palette::textPrimary(scheme)), 1);
  auto* done = new QPushButton(tr("Done"), this);
  done->setObjectName(QStringLiteral("done"));
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  top->addWidget(done);
  column->addLayout(top);
  column->addWidget(styledLabel(tr("Test URL"), TextStyle::caption, palette::textSecondary(scheme)));
  auto* url = new QLineEdit(model_.url(), this);
  url->setObjectName(QStringLiteral("url"));
  url->setPlaceholderText(tr("URL"));
  connect(url, &QLineEdit::textEdited, this, [this](const QString& v) { model_.setURL(v); });
  column->addWidget(url);
  auto* test = new QPushButton(tr("Test"), this);
  test->setObjectName(QStringLiteral("test"));
  test->setDefault(true);
  connect(test, &QPushButton::clicked, this, [this] { model_.run(); });
  column->addWidget(test, 0, Qt::AlignLeft);
  resultBox_ = new QWidget(this);
  auto* result = new QVBoxLayout(resultBox_);
  result->setContentsMargins(0, spacing::s, 0, 0);
  result->setSpacing(4);
  result->addWidget(styledLabel(tr("Result"), TextStyle::caption, palette::textSecondary(scheme)));
  result_ = styledLabel(QString(), TextStyle::headline, palette::textPrimary(scheme), resultBox_);
  result_->setObjectName(QStringLiteral("result"));
  result->addWidget(result_);
  matched_ = styledLabel(QString(), TextStyle::subheadline, palette::textPrimary(scheme), resultBox_);
  matched_->setObjectName(QStringLiteral("matched"));
  result->addWidget(matched_);
  column->addWidget(resultBox_);
  column->addStretch(1);
  followModel(this, model_, &RuleTestDialog::onChanged);
}

void RuleTestDialog::onChanged() {
  resultBox_->setVisible(model_.result().has_value());
  result_->setText(model_.result().value_or(QString()));
  const auto matched = model_.matchedText();
  matched_->setText(matched ? tr("Matched Rule:") + QStringLiteral("\n") + *matched : QString());
  matched_->setVisible(matched.has_value());
}

}  // namespace vindle::app
