#include "app/profiles/config/form_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

FormSheet::FormSheet(const QString& title, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("formSheet"));
  setWindowTitle(title);
  setMinimumWidth(460);
  auto* column = bareColumn(this);
  auto* form = new QWidget(this);
  fields_ = new QVBoxLayout(form);
  fields_->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  fields_->setSpacing(spacing::s);
  fields_->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme())));
  column->addWidget(form, 1);
}

FormSheet::Field FormSheet::addText(const QString& label, const QString& name, const QString& initial,
                                    std::function<void(const QString&)> edited) {
  Field f;
  f.row = new QWidget;
  auto* line = bareColumn(f.row, 2);
  f.label = plainLabel(label, TextStyle::caption, palette::textSecondary(currentScheme()));
  line->addWidget(f.label);
  f.edit = new QLineEdit(initial);
  f.edit->setObjectName(name);
  f.edit->setPlaceholderText(label);
  f.edit->setAccessibleName(label);
  connect(f.edit, &QLineEdit::textEdited, this, [this, edited](const QString& v) {
    touched_ = true;
    edited(v);
  });
  line->addWidget(f.edit);
  fields_->addWidget(f.row);
  return f;
}

FormSheet::Field FormSheet::addChoice(const QString& label, const QString& name, const QStringList& items, int current,
                                      std::function<void(int)> chosen) {
  Field f;
  f.row = new QWidget;
  auto* line = bareLine(f.row);
  f.label = plainLabel(label, TextStyle::body, palette::textPrimary(currentScheme()));
  line->addWidget(f.label);
  f.choice = new QComboBox;
  f.choice->setObjectName(name);
  f.choice->setAccessibleName(label);
  f.choice->addItems(items);
  f.choice->setCurrentIndex(current);
  connect(f.choice, &QComboBox::activated, this, [chosen](int index) { chosen(index); });
  line->addWidget(f.choice, 1);
  fields_->addWidget(f.row);
  return f;
}

FormSheet::Field FormSheet::addToggle(const QString& label, const QString& name, bool on,
                                      std::function<void(bool)> toggled) {
  Field f;
  f.toggle = new QCheckBox(label);
  f.toggle->setObjectName(name);
  f.toggle->setChecked(on);
  connect(f.toggle, &QCheckBox::toggled, this, [toggled](bool v) { toggled(v); });
  f.row = f.toggle;
  fields_->addWidget(f.row);
  return f;
}

QLabel* FormSheet::addNote(const QString& text) {
  auto* note = secondaryText(text, this);
  fields_->addWidget(note);
  return note;
}

void FormSheet::addWidget(QWidget* widget) { fields_->addWidget(widget); }

void FormSheet::setFooter(const QString& text) {
  if (!footer_) {
    footer_ = secondaryText(text, this);
    fields_->addWidget(footer_);
  }
  footer_->setText(text);
}

void FormSheet::finish(SectionFormModel& form, std::function<void()> update) {
  problemOf_ = [&form] { return form.problem(); };
  problem_ = problemLabel(this);
  fields_->addWidget(problem_);
  fields_->addStretch(1);
  auto* column = static_cast<QVBoxLayout*>(layout());
  SheetBar bar = addSheetBar(this, column);
  save_ = bar.save;
  connect(save_, &QPushButton::clicked, this, [this, &form] {
    if (form.save()) accept();
    else refresh();
  });
  refresh();
  if (update) update();
  connect(&form, &SectionFormModel::changed, this, [this, update] {
    if (update) update();
    refresh();
  });
}

void FormSheet::refresh() {
  if (!problemOf_) return;
  const auto problem = problemOf_();
  // A fresh form is not an error yet: the reason shows once something is typed.
  showProblem(problem_, touched_ ? problem : std::nullopt);
  save_->setEnabled(!problem.has_value());
}

}  // namespace vindle::app
