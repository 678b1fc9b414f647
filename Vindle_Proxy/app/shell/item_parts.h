#pragma once

// A delegate that paints controls of its own inside a row (buttons, a text
// block) names them and tells what the row reads, so the desktop walks find
// and click them as they do a widget.

#include <QModelIndex>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

namespace vindle::app {

class NamedItemParts {
 public:
  struct Part {
    QString name;
    QRect area;  // in the coordinates of `cell`
  };
  virtual ~NamedItemParts() = default;
  // The named controls of the row painted in `cell` (the view's visual rect).
  virtual std::vector<Part> namedParts(const QRect& cell, const QModelIndex& index) const = 0;
  // The texts the row shows.
  virtual QStringList shownTexts(const QModelIndex& index) const = 0;
};

}  // namespace vindle::app
