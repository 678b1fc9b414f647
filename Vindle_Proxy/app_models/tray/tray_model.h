#pragma once

// The tray item: whether the tunnel is connected, and its menu (status,
// speeds while connected, connect or disconnect, the servers with the
// default one checked, a way back to the window, Quit), rebuilt each time it
// opens. Choosing another server while connected reconnects after 500 ms.

#include <QObject>
#include <QString>

#include <vector>

#include "app_models/servers/server_store.h"
#include "app_models/shell/services.h"

namespace vindle::app {

struct TrayEntry {
  enum class Kind { label, separator, toggle, servers, server, show, quit };
  Kind kind;
  QString title;
  bool enabled = false;
  bool checked = false;
  int index = -1;  // a server's position in the list
};

class TrayModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kReconnectPauseMs = 500;

  TrayModel(Connection& connection, ServerStore& servers, Scheduler& scheduler, QObject* parent = nullptr);
  ~TrayModel() override;

  bool connected() const { return connection_.status() == ConnectionStatus::connected; }
  QString toolTip() const;
  // The menu as it is about to open: top-level entries, and the servers'
  // submenu after the "Servers" entry.
  std::vector<TrayEntry> menu() const;
  std::vector<TrayEntry> serversMenu() const;

  void toggle() { connection_.toggle(); }
  // By position in the server list; a position that no longer exists does
  // nothing.
  void selectServer(int index);
  void setSpeeds(const QString& tx, const QString& rx);
  // A script's notification: asks for a tray message with the script's
  // title, and its subtitle (when there is one) above its body. Nothing
  // when all three are empty.
  void showScriptNotification(const QString& title, const QString& subtitle, const QString& body);

 signals:
  void changed();
  void showRequested();
  void messageRequested(const QString& title, const QString& message);

 private:
  Connection& connection_;
  ServerStore& servers_;
  Scheduler& scheduler_;
  QString tx_ = QStringLiteral("0 B/s"), rx_ = QStringLiteral("0 B/s");
  std::vector<Scheduler::TimerId> timers_;
};

}  // namespace vindle::app
