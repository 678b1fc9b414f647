#pragma once

// Notifications through the desktop's org.freedesktop.Notifications service
// on the session bus. A notice replaces the program's previous one; without
// the service nothing is shown and nothing fails.

#include <QDBusConnection>

#include <memory>

#include "app_models/shell/connection_notices.h"

namespace vindle::app {

class FreedesktopNotifier final : public DesktopNotifier {
 public:
  explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
  void notify(const QString& summary, const QString& body) override;

 private:
  QDBusConnection bus_;
  // Shared with replies still on their way when the notifier goes.
  std::shared_ptr<uint> lastId_ = std::make_shared<uint>(0);
};

}  // namespace vindle::app
