#pragma once

// Pieces the rule-set screens share: colours, symbol rows, stacked and
// wrapped lines, titled card sections, rows boxes, a "Remove" button and
// dialogs that answer later.

#include <QMessageBox>
#include <QString>

#include <functional>
#include <vector>

class QColor;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace vindle::app {
enum class TextStyle;
}

namespace vindle::app::rule_sets {

QColor secondary();
QColor tertiary();
QLabel* symbolLabel(const QString& symbol, const QColor& colour, int size, QWidget* parent);
// A symbol, then `text`, in one line.
QWidget* labelled(const QString& symbol, const QColor& symbolColour, QWidget* text, QWidget* parent);
// A section's symbol and capitalised title.
QWidget* groupHeading(const QString& symbol, const QString& title, QWidget* parent);
// Lines stacked at the leading edge, `gap` apart.
QWidget* stacked(const std::vector<QWidget*>& lines, int gap, QWidget* parent);
QLabel* wrapped(const QString& text, TextStyle style, const QColor& colour, QWidget* parent);
// A caption, `content` on a card, a wrapped footer (title and footer only when given).
QWidget* section(const QString& title, QWidget* content, const QString& footer, QWidget* parent);
// A column of rows for a card; `addRow` moves a row into it.
QWidget* rowsBox(QWidget* parent);
void addRow(QWidget* box, QWidget* row);
QString bytesText(qint64 size);
// A flat "Remove" in the system's red, named for the row it removes.
QPushButton* removeButton(const QString& objectName, bool enabled, QWidget* row);
// Opens `dialog`, deleted once closed; its answer runs `accepted` or
// `declined`, in `context`.
void openForAnswer(QDialog* dialog, QObject* context, std::function<void()> accepted, std::function<void()> declined);
// An alert with an OK button that shows `text` as it stands, deleted once
// closed; `closed` runs when it is dismissed.
QMessageBox* openPlainAlert(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& name,
                            QWidget* parent, QObject* context, std::function<void()> closed);

}  // namespace vindle::app::rule_sets
