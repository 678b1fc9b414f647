#pragma once

// A modal question over a window, with buttons of its own.

#include <QString>
#include <QStringList>

class QWidget;

namespace vindle::app {

// Asks `message` with the given buttons, their texts already translated, and
// returns the index of the one chosen, or -1 when the box went away
// unanswered (closed, or the program quit under it). `cancel` is the index of
// the button Escape and closing the box choose, or -1 for a question with no
// such button: Escape then does nothing, and closing the box leaves it
// unanswered.
int askQuestion(QWidget* window, const QString& title, const QString& message, const QStringList& buttons,
                int cancel);

}  // namespace vindle::app
