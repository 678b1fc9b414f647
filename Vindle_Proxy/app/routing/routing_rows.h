#pragma once

// Pieces the Routing tab's pages share: a symbol, a divider, a row that
// leads on, a block's heading, a titled scrolling column.

#include <QString>

#include <functional>

class QColor;
class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace vindle::app {

QLabel* routingSymbol(const QString& name, const QColor& colour, int size, QWidget* parent = nullptr);
QFrame* routingDivider(QWidget* parent = nullptr);
// A row that leads on: symbol, title, optional subtitle, chevron.
QWidget* routingLinkRow(const QString& icon, const QString& title, const QString& subtitle, std::function<void()> open,
                        const QString& objectName);
// A block's headline over its wrapped blurb (none when empty).
QWidget* routingHeader(const QString& title, const QString& blurb);
// Adds to `outer` the page's `title`, then a scrolling body whose column of
// blocks, at most `maxWidth` wide, stays centred; returns that column.
QVBoxLayout* titledScrolling(QWidget* page, QVBoxLayout* outer, const QString& title, int maxWidth = 640);

}  // namespace vindle::app
