#pragma once

// Pieces the policy-group screens share: the bar over a group page, a
// toolbar button that shows a probe run's progress, the groups section's
// flat caption links.

#include <QString>

#include <optional>

class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vindle::app {

// Lays out a group page on `page`: a bar with `title` at the leading edge and
// a flat tool button named `name` for `action` (its accessible name) at the
// trailing one, over the page's scrolling column of rows (into `list`).
// Returns the button.
QToolButton* groupPageBar(QWidget* page, const QString& title, const QString& name, const QString& action,
                          QVBoxLayout** list);
// A toolbar button: a probe run's "done/total" while one runs, else its symbol.
void showProgressOrSymbol(QToolButton* button, const std::optional<QString>& progress, const QString& symbol);
// A flat button named `name` in the caption size and the brand colour: the
// groups section's "Test All" and "All Policy Groups".
QPushButton* captionLinkButton(const QString& text, const QString& name, QWidget* parent);

}  // namespace vindle::app
