#pragma once

// Rows and fields the vendors' sign-in pages share.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "app/shell/rows.h"
#include "app_models/providers/provider_screens_model.h"

namespace vindle::app::sign_in_rows {

// A symbol beside a text, both in one colour: errors, confirmations, warnings.
QWidget* symbolLine(const QString& symbol, const QString& text, const QColor& colour, const QString& name,
                    QWidget* parent);

QWidget* spinnerLine(const QString& text, QWidget* parent);

// A title over a secondary line, then an optional trailing widget.
QWidget* twoLineRow(const QString& first, const QString& second, QWidget* trailing, QWidget* parent);

// A row that adds a server when clicked: a title over a secondary line and a
// trailing mark (the plus, or a spinner while that server is being added).
QWidget* addServerRow(const QString& name, const QString& first, const QString& second, QWidget* trailing,
                      bool enabled, std::function<void()> add, QWidget* parent);

QLabel* plusMark();

// A text field of a sign-in form; a secret one is masked and offers nothing
// to the clipboard.
QLineEdit* formField(const QString& text, const QString& name, const QString& placeholder, bool secret, bool enabled,
                     QWidget* parent);

QLabel* wrapped(QLabel* label);

// The centred button of a form (the dialog's default one when `asDefault`),
// or a progress line while `busy`; Return in one of `fields` presses it.
void submitRow(QVBoxLayout* out, const QString& text, const QString& name, bool busy, bool enabled,
               const std::vector<QLineEdit*>& fields, std::function<void()> action, QWidget* content,
               bool asDefault = true);

// The line that confirms a server was added, while the model has one to tell.
void addAddedLine(QVBoxLayout* out, const VendorSignInModel& model, QWidget* content);

// The signed-in account's line on its card, named `name`.
void addAccountRow(QVBoxLayout* rows, const QString& title, const QString& value, const QString& name, QWidget* card);

// The row that ends a signed-in account's card.
template <typename Model>
void addSignOutRow(QVBoxLayout* rows, const QString& title, const QString& name, bool enabled, Model& model,
                   void (Model::*signOut)(), QWidget* card) {
  auto* row = new ActionRow(title, QStringLiteral("xmark.circle"), true, card);
  row->setObjectName(name);
  row->setEnabled(enabled);
  QObject::connect(row, &ActionRow::activated, &model, signOut);
  rows->addWidget(row);
}

// The search field over a server list, bound to the model's query.
template <typename Model>
void addServerSearch(QVBoxLayout* out, const QString& name, const QString& placeholder, Model& model,
                     QWidget* content) {
  QLineEdit* search = searchField(name, placeholder, content, model.query());
  QObject::connect(search, &QLineEdit::textEdited, &model, &Model::setQuery);
  out->addWidget(search);
}

// A loading line while the vendor's server list has not `arrived` (false),
// else the search field `searchName` over the list to come.
template <typename Model>
bool addServerListHead(QVBoxLayout* out, bool arrived, const QString& searchName, Model& model, QWidget* content) {
  if (!arrived) {
    out->addWidget(spinnerLine(QObject::tr("Loading servers\u2026"), content));
    return false;
  }
  addServerSearch(out, searchName, QObject::tr("Search servers"), model, content);
  return true;
}

}  // namespace vindle::app::sign_in_rows
