#include "app_models/connection_notices.h"

namespace vindle::app {

ConnectionNotices::ConnectionNotices(Connection& connection, DesktopNotifier& notifier, QObject* parent)
    : QObject(parent),
      connection_(connection),
      notifier_(notifier),
      lastStatus_(connection.status()),
      lastError_(connection.lastError()) {
  connection_.addObserver(this, [this] { onChanged(); });
}

void ConnectionNotices::send(const QString& summary, const QString& body) {
  if (!windowShown_) notifier_.notify(summary, body);
}

void ConnectionNotices::onChanged() {
  // A new failure text is one notice; the same text seen again is not.
  auto error = connection_.lastError();
  if (error && error != lastError_) send(tr("Connection failed"), *error);
  lastError_ = std::move(error);

  const ConnectionStatus status = connection_.status();
  const ConnectionStatus was = lastStatus_;
  lastStatus_ = status;
  if (status == was) return;
  if (status == ConnectionStatus::connected && was != ConnectionStatus::reasserting) {
    auto name = connection_.connectedServerName();
    send(tr("Connected"), name && !name->isEmpty() ? tr("Traffic goes through %1.").arg(*name)
                                                   : tr("Local mode: ad-block and DNS only."));
  } else if (status == ConnectionStatus::disconnected && was != ConnectionStatus::invalid &&
             was != ConnectionStatus::connecting) {
    send(tr("Disconnected"), tr("Traffic no longer goes through the tunnel."));
  }
}

}  // namespace vindle::app
