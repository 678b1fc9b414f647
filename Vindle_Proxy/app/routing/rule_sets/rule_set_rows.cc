#include "app/routing/rule_sets/rule_set_rows.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app::rule_sets {

QColor secondary() { return palette::textSecondary(currentScheme()); }
QColor tertiary() { return palette::textTertiary(currentScheme()); }

QLabel* symbolLabel(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
  return label;
}

// A symbol, then `text`, in one line.
QWidget* labelled(const QString& symbol, const QColor& symbolColour, QWidget* text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = bareLine(row, spacing::s);
  line->addWidget(symbolLabel(symbol, symbolColour, 16, row), 0, Qt::AlignTop);
  text->setParent(row);
  line->addWidget(text, 1);
  return row;
}

// A group's heading: its symbol, then its title as a section caption.
QWidget* groupHeading(const QString& symbol, const QString& title, QWidget* parent) {
  auto* heading = new QWidget(parent);
  auto* line = bareLine(heading);
  line->addWidget(symbolLabel(symbol, secondary(), 14, heading));
  line->addWidget(sectionCaption(title, heading), 1);
  return heading;
}

// Lines stacked at the leading edge, `gap` apart.
QWidget* stacked(const std::vector<QWidget*>& lines, int gap, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = bareColumn(box, gap);
  for (QWidget* w : lines) {
    w->setParent(box);
    column->addWidget(w);
  }
  return box;
}

QLabel* wrapped(const QString& text, TextStyle style, const QColor& colour, QWidget* parent) {
  QLabel* label = plainLabel(text, style, colour, parent);
  label->setWordWrap(true);
  return label;
}



QWidget* section(const QString& title, QWidget* content, const QString& footer, QWidget* parent) {
  std::vector<QWidget*> parts;
  if (!title.isEmpty()) parts.push_back(sectionCaption(title, parent));
  parts.push_back(new Card(content, false, parent));
  if (!footer.isEmpty()) parts.push_back(wrapped(footer, TextStyle::caption, secondary(), parent));
  return stacked(parts, spacing::xs, parent);
}

QWidget* rowsBox(QWidget* parent) {
  auto* box = new QWidget(parent);
  bareColumn(box, spacing::s);
  return box;
}

void addRow(QWidget* box, QWidget* row) {
  row->setParent(box);
  static_cast<QVBoxLayout*>(box->layout())->addWidget(row);
}

QString bytesText(qint64 size) { return QObject::tr("%1 bytes").arg(size); }

// A flat "Remove" in the system's red, named for the row it removes.
QPushButton* removeButton(const QString& objectName, bool enabled, QWidget* row) {
  auto* remove = new QPushButton(QObject::tr("Remove"), row);
  remove->setObjectName(objectName);
  remove->setFlat(true);
  remove->setEnabled(enabled);
  QPalette p = remove->palette();
  p.setColor(QPalette::ButtonText, palette::systemRed(currentScheme()));
  remove->setPalette(p);
  return remove;
}

// Opens `dialog`, deleted once closed; its answer runs `accepted` or
// `declined`, in `context`.
void openForAnswer(QDialog* dialog, QObject* context, std::function<void()> accepted,
                   std::function<void()> declined) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, context,
                   [accepted = std::move(accepted), declined = std::move(declined)](int result) {
                     if (result == QDialog::Accepted) {
                       accepted();
                     } else {
                       declined();
                     }
                   });
  dialog->open();
}

// An alert with an OK button that shows `text` as it stands, deleted once
// closed; `closed` runs when it is dismissed.
QMessageBox* openPlainAlert(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& name,
                            QWidget* parent, QObject* context, std::function<void()> closed) {
  auto* alert = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  alert->setObjectName(name);
  alert->setTextFormat(Qt::PlainText);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(alert, &QMessageBox::finished, context, std::move(closed));
  alert->open();
  return alert;
}

}  // namespace vindle::app::rule_sets
