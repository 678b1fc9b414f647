#pragma once

// What the settings hub's page, sheets and data actions share.

#include <QString>

class QLabel;
class QWidget;

namespace vindle::app {

// VINDLE_PROXY_PRINT_HUB set: the hub prints where each of its rows is in its
// window and the text of each "Data" alert, for end-to-end runs that click
// rows and read the outcome.
bool printsHub();

// A wrapped label in the secondary colour, its font scaled by `factor`.
QLabel* hubSectionLabel(const QString& text, double factor, bool bold, QWidget* parent);

}  // namespace vindle::app
