#include "app/tray/sounds.h"

#include <canberra.h>

namespace vindle::app {

CanberraSounds::CanberraSounds() {
  if (ca_context_create(&context_) != CA_SUCCESS) {
    context_ = nullptr;
    return;
  }
  ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Vindle Proxy", CA_PROP_APPLICATION_ID,
                          "com.tassowe.vindleproxy", nullptr);
}

CanberraSounds::~CanberraSounds() {
  if (context_) ca_context_destroy(context_);
}

void CanberraSounds::play(const QString& eventId) {
  if (!context_ || eventId.isEmpty()) return;
  QByteArray id = eventId.toUtf8();
  // Best effort: a desktop without a sound server simply stays quiet.
  ca_context_play(context_, 0, CA_PROP_EVENT_ID, id.constData(), nullptr);
}

QString soundEventFor(const QString& name) {
  QString lower = name.toLower();
  if (lower.contains(QLatin1String("error")) || lower.contains(QLatin1String("fail"))) {
    return QStringLiteral("dialog-error");
  }
  if (lower.contains(QLatin1String("disconnect"))) return QStringLiteral("service-logout");
  if (lower.contains(QLatin1String("connect"))) return QStringLiteral("service-login");
  if (lower.contains(QLatin1String("success"))) return QStringLiteral("complete");
  return QStringLiteral("message");
}

}  // namespace vindle::app
