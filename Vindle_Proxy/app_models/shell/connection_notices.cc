#include "app_models/shell/connection_notices.h"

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
    // What carries the traffic: the server the tunnel was started with, the
    // rules of the active profile or configuration, or nothing but the
    // tunnel's own DNS and ad-block (direct).
    auto name = connection_.connectedServerName();
    QString body;
    if (connection_.routingMode() == RoutingMode::direct) body = tr("Direct mode: ad-block and DNS only.");
    else if (name && !name->isEmpty()) body = tr("Traffic goes through %1.").arg(*name);
    else body = tr("Traffic follows the active profile's rules.");
    send(tr("Connected"), body);
  } else if (status == ConnectionStatus::disconnected && was != ConnectionStatus::invalid &&
             was != ConnectionStatus::connecting) {
    send(tr("Disconnected"), tr("Traffic no longer goes through the tunnel."));
  }
}

}  // namespace vindle::app
