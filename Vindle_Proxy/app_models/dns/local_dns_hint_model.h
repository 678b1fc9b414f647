#pragma once

// The local-DNS hint without widgets: while Smart DNS sends lookups to a
// chosen resolver, a card offers to have the default server's own host name
// looked up locally instead (the server's resolver override set to "local",
// the editor's "Resolve DNS Locally" switch). After the button it confirms,
// saying whether a reconnection is needed.

#include <QObject>
#include <QString>

#include <optional>

#include "model/proxy_server.h"

namespace vindle::app {

class Connection;
class ServerStore;

class LocalDnsHintModel final : public QObject {
  Q_OBJECT
 public:
  enum class State { hidden, offer, confirmation };

  LocalDnsHintModel(ServerStore& servers, Connection& connection, QObject* parent = nullptr);

  // What the embedding screen hands over: the Smart DNS resolver in force
  // (none: no card), and the default server read again from the store.
  void setResolverName(const std::optional<QString>& name);
  void refresh();

  State state() const;
  QString serverLabel() const;
  static QString switchTitle();
  QString offerTitle() const;
  QString offerBody() const;
  QString offerSteps() const;
  QString buttonText() const;
  QString confirmationText() const;

  // Sets the server's override to "local" and saves it; when the store does
  // not take it the offer stays, with failureText() saying so.
  void enableLocalResolution();
  std::optional<QString> failureText() const { return failure_; }

 signals:
  void changed();

 private:
  ServerStore& servers_;
  Connection& connection_;
  std::optional<ProxyServer> server_;
  std::optional<QString> resolverName_;
  std::optional<Uuid> enabledFor_;
  std::optional<QString> failure_;
};

}  // namespace vindle::app
