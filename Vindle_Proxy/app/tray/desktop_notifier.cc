#include "app/tray/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace vindle::app {

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

void FreedesktopNotifier::notify(const QString& summary, const QString& body) {
  if (!bus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vindleproxy"));
  // The body is markup to some servers: the text goes as text.
  QString text = body.toHtmlEscaped();
  call << QObject::tr("Vindle Proxy") << *lastId_ << QStringLiteral("vindleproxy") << summary << text
       << QStringList() << hints << static_cast<int>(-1);
  // Never waits: the answer (the notice's id) comes back later.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [id = lastId_, watcher] {
    QDBusPendingReply<uint> reply = *watcher;
    if (reply.isValid()) *id = reply.value();
    watcher->deleteLater();
  });
}

}  // namespace vindle::app
