#pragma once

// The in-process notifications between screens and services of one program:
// a request to open a tab, a member chosen in a policy group, a change of the
// active profile. Posters emit on the interface thread; every main window's
// root view follows them (RootViewModel::follow), and so may any service.

#include <QObject>
#include <QString>
#include <QVariant>

namespace vindle::app {

class AppNotifications final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  // `tab` is the tab's number; anything else is ignored by the observers.
  void openTabRequested(const QVariant& tab);
  void groupSelectionChanged(const QString& group);
  // A profile was activated, deactivated or applied again after a refresh.
  void activeProfileChanged();
  // A setting of the tunnel (IPv6) was changed by one of the screens that
  // show it; the others read it again.
  void tunnelSettingsChanged();
};

}  // namespace vindle::app
