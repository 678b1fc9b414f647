#include "app_models/dns/local_dns_hint_model.h"

#include <arpa/inet.h>

#include "app_models/servers/server_store.h"
#include "app_models/shell/services.h"

namespace vindle::app {

namespace {

// A host given as an address (IPv4, or IPv6 with or without brackets) is
// never looked up: no resolver stands between it and the connection.
bool isAddressLiteral(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

LocalDnsHintModel::LocalDnsHintModel(ServerStore& servers, Connection& connection, QObject* parent)
    : QObject(parent), servers_(servers), connection_(connection) {}

void LocalDnsHintModel::setResolverName(const std::optional<QString>& name) {
  resolverName_ = name;
  emit changed();
}

void LocalDnsHintModel::refresh() {
  server_.reset();
  if (auto id = servers_.defaultServerId()) {
    for (const auto& server : servers_.servers()) {
      if (server.id == *id) {
        server_ = server;
        break;
      }
    }
  }
  emit changed();
}

LocalDnsHintModel::State LocalDnsHintModel::state() const {
  if (!server_ || !resolverName_) return State::hidden;
  if (server_->dnsResolverOverride) return enabledFor_ == server_->id ? State::confirmation : State::hidden;
  if (isAddressLiteral(server_->host)) return State::hidden;
  switch (server_->type) {
    case ProxyProtocol::subscribe:
    case ProxyProtocol::lua:
    case ProxyProtocol::haGroup:
    case ProxyProtocol::relay: return State::hidden;
    default: return State::offer;
  }
}

QString LocalDnsHintModel::serverLabel() const {
  if (!server_) return {};
  const QString name = QString::fromStdString(server_->name);
  return name.trimmed().isEmpty() ? QString::fromStdString(server_->host) : name;
}

QString LocalDnsHintModel::switchTitle() { return tr("Resolve DNS Locally"); }

QString LocalDnsHintModel::offerTitle() const {
  return tr("%1 also looks up the address of %2").arg(resolverName_.value_or(QString()), serverLabel());
}

QString LocalDnsHintModel::offerBody() const {
  return tr("Connecting to %1 needs its address first. Where %2 is blocked or slow, that lookup can keep the "
            "connection from starting; looking it up locally avoids this.")
      .arg(serverLabel(), resolverName_.value_or(QString()));
}

QString LocalDnsHintModel::offerSteps() const {
  return tr("To do it yourself: in %1, select %2, choose %5 and turn on \u201C%3\u201D, then %4.")
      .arg(tr("Servers"), serverLabel(), switchTitle(), tr("Save"), tr("Edit"));
}

QString LocalDnsHintModel::buttonText() const { return tr("Turn On %1").arg(switchTitle()); }

QString LocalDnsHintModel::confirmationText() const {
  if (connection_.status() == ConnectionStatus::connected)
    return tr("%1 is on for %2. Reconnect to use it.").arg(switchTitle(), serverLabel());
  return tr("%1 is on for %2. It applies from the next connection.").arg(switchTitle(), serverLabel());
}

void LocalDnsHintModel::enableLocalResolution() {
  if (!server_ || state() != State::offer) return;
  ProxyServer copy = *server_;
  copy.dnsResolverOverride = "local";
  if (!servers_.saveServer(copy)) {
    failure_ = tr("Couldn't save %1; nothing was changed.").arg(serverLabel());
    emit changed();
    return;
  }
  failure_.reset();
  enabledFor_ = copy.id;
  refresh();
}

}  // namespace vindle::app
