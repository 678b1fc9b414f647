#pragma once

// Where top-level windows go on the screen.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace vindle::app {

// Where a top-level window goes. `client` is its geometry without the window
// manager's frame, whose margins are `frame`: the size shrinks until the
// framed window fits `available` (down to `minimum`, or below when the
// screen is smaller still), the framed window is centred on `centre` when
// one is given, then moved wholly onto `available`. Gives the new `client`.
QRect fitOnScreen(QRect client, QSize minimum, QMargins frame, QRect available, std::optional<QPoint> centre);

// Puts a top-level window centred over `over` (or the screen when `over` is
// absent or hidden), shrunk to the screen's free area and wholly on it.
void placeOnScreen(QWidget* window, const QWidget* over);
// Leaves a top-level window where it is, shrunk to the screen's free area
// and moved wholly onto it (a maximised or full-screen one is left alone).
void keepOnScreen(QWidget* window);
// From now on each secondary window (any window or dialog but `main`) is
// placed as it first shows: centred over its parent's window (a dialog with
// a parent centres itself so), or over `main` when it has no parent, and
// wholly on the screen; one whose place was set keeps it, within the screen. Any window, `main`
// too, is kept on the screen again once the window manager has framed it
// (the frame's size is known only then). Windows that bypass the window
// manager (the tray icon's, docked in an XEmbed tray) are left alone.
void placeSecondaryWindows(QWidget* main);

}  // namespace vindle::app
