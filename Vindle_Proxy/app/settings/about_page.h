#pragma once

// The "About" page: the program's name and version, the links out of it
// (user guide, issue tracker, support mail), and the acknowledgements of the
// open-source projects the program is built with.

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace vindle::app {

struct Library {
  const char* name;
  const char* license;
  const char* description;  // marked for the string tables; shown through tr()
  const char* url;
};

// The projects linked into the program, with their licences.
const std::vector<Library>& acknowledgedLibraries();

struct AppLinks {
  QString userGuide;
  QString issueTracker;
  QString supportMail;  // a mailto: link, or empty when no address is set
};

class AboutPage final : public QWidget {
  Q_OBJECT
 public:
  // `open` hands a URL to the desktop.
  AboutPage(AppLinks links, std::function<void(const QString&)> open, QWidget* parent = nullptr);
};

}  // namespace vindle::app
