#pragma once

// For end-to-end runs that drive the real program with a pointer and keys
// (VINDLE_PROXY_PRINT_WIDGETS set): prints, on standard output, where each
// named widget of each shown window can be clicked and the texts its labels
// show, again whenever that changes. Nothing is printed without the variable.
//
//   window: <id> <title>
//   widget: <name> <x> <y> in window <id>   (centre, in the window's pixels;
//                                            only while a click there reaches it)
//   item: <list> <row> <x> <y> in window <id> <text>   (rows of a named list)
//   disabled: widget <name> in window <id>   (while it takes no input)
//   field: <name> in window <id> <text>   (a line edit's text as typed; never
//                                          a masked one or one holding a secret)
//   text: <id> <label text on one line>
//   gone: window <id> | widget <name> in window <id> | item <list> <row> in window <id>
//         | disabled widget <name> in window <id> | field <name> in window <id>

#include <QModelIndex>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

class QObject;

namespace vindle::app {

// A delegate that paints controls of its own inside a row (buttons, a text
// block) names them and tells what the row reads: the printer prints those
// as widgets and texts, so the walks find and click them as they do a widget.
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

// Starts the printer when the variable is set; it lives as long as `owner`.
void printWidgetPlacesWhenAsked(QObject* owner);

// Prints `line` on standard output at once: how each line that end-to-end
// runs read (these, the hub's, the status and the toasts) goes out.
void printRunLine(const QString& line);

}  // namespace vindle::app
