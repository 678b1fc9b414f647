#pragma once

// The one road by which a single server brought in from outside the list
// (editor, QR code, pasted link, clipboard, URL) enters the store: it says
// it is testing, probes the server, stores one that answers with a toast
// that says what happened (or why it could not be saved), and holds one
// that does not answer as a pending decision ("Add Anyway" / "Cancel").

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app_models/servers/server_store.h"
#include "app_models/shell/services.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

class ServerImportController final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kProbeTimeoutMs = 4000;
  // Long enough to read why nothing was saved and what to do about it.
  static constexpr double kNotStoredSeconds = 8.0;
  using OnCommit = std::function<void(const ProxyServer&)>;

  struct PendingDecision {
    QUuid id;
    ProxyServer server;
    bool makeDefaultIfNone;
    OnCommit onCommit;
  };

  ServerImportController(ServerStore& store, ServerProber& prober, ToastCenter& toasts, AppLog& log,
                         QObject* parent = nullptr);

  void importServer(const ProxyServer& server, bool makeDefaultIfNone, OnCommit onCommit = {});
  const std::optional<PendingDecision>& pending() const { return pending_; }
  void confirmPending();
  void declinePending();

  // The alert shown while a decision is pending.
  QString pendingTitle() const;
  QString pendingMessage() const;

  // Whether a server with the same endpoint and credentials is stored (an
  // offer to import it would add nothing).
  bool isStored(const ProxyServer& server) const;

  // The server's trimmed name, or its host when that is empty.
  static QString label(const ProxyServer& server);

 signals:
  void pendingChanged();
  // A server was stored (its id): the lists refresh.
  void serversChanged(const QString& id);

 private:
  ImportKind commit(ProxyServer server, bool makeDefaultIfNone, const OnCommit& onCommit);
  // The import's own toast, or, when the last commit stored the server but
  // could not write it as the default, a warning saying so.
  void showImported(Toast toast);

  ServerStore& store_;
  ServerProber& prober_;
  ToastCenter& toasts_;
  AppLog& log_;
  std::optional<PendingDecision> pending_;
  bool defaultNotWritten_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~ServerImportController() override { *alive_ = false; }
};

}  // namespace vindle::app
