#pragma once

// What the program tells the desktop about the tunnel while its window is
// hidden: a connect that failed (with the controller's text), the tunnel
// coming up and going down. With the window on screen the window says it
// itself and nothing is sent.

#include <QObject>
#include <QString>

#include <optional>

#include "app_models/shell/services.h"

namespace vindle::app {

// The desktop's notification service.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void notify(const QString& summary, const QString& body) = 0;
};

class ConnectionNotices final : public QObject {
  Q_OBJECT
 public:
  ConnectionNotices(Connection& connection, DesktopNotifier& notifier, QObject* parent = nullptr);

  void setWindowShown(bool shown) { windowShown_ = shown; }
  bool windowShown() const { return windowShown_; }

 private:
  void onChanged();
  void send(const QString& summary, const QString& body);

  Connection& connection_;
  DesktopNotifier& notifier_;
  bool windowShown_ = true;
  ConnectionStatus lastStatus_;
  std::optional<QString> lastError_;
};

}  // namespace vindle::app
