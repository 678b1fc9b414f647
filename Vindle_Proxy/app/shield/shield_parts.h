#pragma once

// What the shield pages draw alike: symbols, section headers, cards of rows,
// and a rebuild that keeps the scroll position.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QColor;
class QLabel;

namespace vindle::app {

class Card;

QString shieldCss(const QColor& colour);
QLabel* shieldSymbol(const QString& symbol, const QColor& colour, int size, QWidget* parent);
// A section's header: the title in the headline style and, under it, the
// blurb in the caption style.
QWidget* shieldSectionHeader(const QString& title, const QString& blurb, QWidget* parent,
                             const std::optional<QString>& symbol = std::nullopt);
// A card of rows with thin dividers between them.
Card* shieldRowsCard(const std::vector<QWidget*>& rows, QWidget* parent);
// A rebuild of the rows keeps the page where the user scrolled it: the
// position comes back once the new rows are laid out.
void keepShieldScrollPosition(QWidget* content);

}  // namespace vindle::app
