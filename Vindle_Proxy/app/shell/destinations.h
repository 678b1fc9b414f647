#pragma once

// Screens opened by name rather than by a sidebar row. The rows of the More
// screen, settings search results, other screens' links and incoming links
// name them by the settings search index's destination ids ("smartDNS",
// "statistics", "tunnelOptions", ...). Each screen's owner registers a factory
// at start-up; a row whose screen has no factory is hidden.

#include <QString>

#include <functional>
#include <map>
#include <utility>

class QWidget;

namespace vindle::app {

class Destinations {
 public:
  using Factory = std::function<QWidget*(QWidget* parent)>;
  using Opener = std::function<void(const QString& id)>;

  void add(const QString& id, Factory factory) { factories_[id] = std::move(factory); }
  bool has(const QString& id) const { return factories_.count(id) != 0; }
  // A new page for the destination, or nullptr when none is built.
  QWidget* make(const QString& id, QWidget* parent) const;

  // Shows the destination. The main window installs how (a page pushed onto
  // its detail column); until it does, the page opens in a window of its own.
  void setOpener(Opener opener) { opener_ = std::move(opener); }
  void open(const QString& id) const;
  // Opens a destination about one item (a configuration entry's id); its
  // factory reads the item through argument() while it makes the page.
  void open(const QString& id, const QString& argument) const;
  const QString& argument() const { return argument_; }

 private:
  std::map<QString, Factory> factories_;
  Opener opener_;
  mutable QString argument_;
};

}  // namespace vindle::app
