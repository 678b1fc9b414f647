#include "app/providers/sign_in_rows.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QClipboard>
#include <QComboBox>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QPixmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "providers/connect_link.h"

namespace vindle::app::sign_in_rows {

// A symbol beside a text, both in one colour: errors, confirmations, warnings.
QWidget* symbolLine(const QString& symbol, const QString& text, const QColor& colour, const QString& name,
                    QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* line = bareLine(row);
  auto* icon = new QLabel(row);
  icon->setPixmap(symbolIcon(symbol, colour, 16).pixmap(16, 16));
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* label = plainLabel(text, TextStyle::callout, colour, row);
  label->setWordWrap(true);
  line->addWidget(label, 1);
  return row;
}

QWidget* spinnerLine(const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("loading"));
  auto* line = bareLine(row);
  line->addWidget(busyBar(60, row));
  line->addWidget(new QLabel(text, row), 1);
  return row;
}

// A title over a secondary line, then an optional trailing widget.
QWidget* twoLineRow(const QString& first, const QString& second, QWidget* trailing, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new QLabel(first, row));
  if (!second.isEmpty()) texts->addWidget(secondaryText(second, row, TextStyle::caption));
  line->addLayout(texts, 1);
  if (trailing) {
    trailing->setParent(row);
    line->addWidget(trailing);
  }
  return row;
}

// A row that adds a server when clicked: a title over a secondary line and a
// trailing mark (the plus, or a spinner while that server is being added).
QWidget* addServerRow(const QString& name, const QString& first, const QString& second, QWidget* trailing,
                      bool enabled, std::function<void()> add, QWidget* parent) {
  auto* row = new ClickableSurface(std::move(add), {}, parent);
  row->setObjectName(name);
  row->setEnabled(enabled);
  auto* line = bareColumn(row);
  line->addWidget(twoLineRow(first, second, trailing, row));
  return row;
}

QLabel* plusMark() {
  auto* plus = new QLabel;
  plus->setPixmap(symbolIcon(QStringLiteral("plus.circle"), palette::brandBlue(), 18).pixmap(18, 18));
  return plus;
}

// A text field of a sign-in form; a secret one is masked and offers nothing
// to the clipboard.
QLineEdit* formField(const QString& text, const QString& name, const QString& placeholder, bool secret, bool enabled,
                     QWidget* parent) {
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(name);
  field->setPlaceholderText(placeholder);
  field->setEnabled(enabled);
  if (secret) {
    field->setEchoMode(QLineEdit::Password);
    field->setContextMenuPolicy(Qt::NoContextMenu);
  }
  return field;
}

QLabel* wrapped(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

// The centred button of a form (the dialog's default one when `asDefault`),
// or a progress line while `busy`; Return in one of `fields` presses it.
void submitRow(QVBoxLayout* out, const QString& text, const QString& name, bool busy, bool enabled,
               const std::vector<QLineEdit*>& fields, std::function<void()> action, QWidget* content,
               bool asDefault) {
  if (busy) {
    out->addWidget(spinnerLine(QObject::tr("Signing in\u2026"), content));
    return;
  }
  auto* button = new QPushButton(text, content);
  button->setObjectName(name);
  if (asDefault) button->setDefault(true);
  button->setEnabled(enabled);
  QObject::connect(button, &QPushButton::clicked, content, std::move(action));
  for (auto* field : fields) QObject::connect(field, &QLineEdit::returnPressed, button, &QPushButton::click);
  out->addWidget(button);
}

// The line that confirms a server was added, while the model has one to tell.
void addAddedLine(QVBoxLayout* out, const VendorSignInModel& model, QWidget* content) {
  const auto& added = model.addedServerName();
  if (!added) return;
  out->addWidget(symbolLine(QStringLiteral("checkmark.circle"), QObject::tr("Added %1").arg(*added), palette::success(),
                            QStringLiteral("added"), content));
}

// The signed-in account's line on its card, named `name`.
void addAccountRow(QVBoxLayout* rows, const QString& title, const QString& value, const QString& name, QWidget* card) {
  auto* row = new ValueRow(title, value, std::nullopt, card);
  row->setObjectName(name);
  rows->addWidget(row);
}
}  // namespace vindle::app::sign_in_rows
