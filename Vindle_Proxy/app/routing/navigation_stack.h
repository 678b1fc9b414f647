#pragma once

#include <QStackedWidget>

namespace vindle::app {

// Pages pushed over a root page, each under a bar with "Back" and a title.
// Inside a screen the main window pushed, the window's own Back (and its
// keys) goes back through these pages first, so they get no second one.
class NavigationStack final : public QStackedWidget {
  Q_OBJECT
 public:
  explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);
  // Takes `page` (deleted when popped).
  void push(QWidget* page, const QString& title);
  Q_INVOKABLE void pop();
  int depth() const { return count(); }
};

}  // namespace vindle::app
