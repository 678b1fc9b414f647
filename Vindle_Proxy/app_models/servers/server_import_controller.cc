#include "app_models/servers/server_import_controller.h"

#include "app_models/inspection/log_categories.h"
#include "app_models/servers/server_labels.h"
#include "model/text.h"

namespace vindle::app {

ServerImportController::ServerImportController(ServerStore& store, ServerProber& prober, ToastCenter& toasts,
                                               AppLog& log, QObject* parent)
    : QObject(parent), store_(store), prober_(prober), toasts_(toasts), log_(log) {}

bool ServerImportController::isStored(const ProxyServer& server) const {
  const QString host = QString::fromStdString(server.host).trimmed();
  if (host.isEmpty()) return false;  // a group or relay: matched on its id only
  for (const auto& stored : store_.servers()) {
    if (stored.type == server.type && stored.port == server.port &&
        QString::fromStdString(stored.host).trimmed().compare(host, Qt::CaseInsensitive) == 0 &&
        stored.uuid == server.uuid && stored.method == server.method && stored.password == server.password) {
      return true;
    }
  }
  return false;
}

QString ServerImportController::label(const ProxyServer& server) { return shownServerName(server); }

void ServerImportController::importServer(const ProxyServer& server, bool makeDefaultIfNone, OnCommit onCommit) {
  const QString name = label(server);
  Toast testing(Toast::Style::info, tr("Testing %1\u2026").arg(name), tr("Checking connectivity"), 1.8);
  testing.icon = QStringLiteral("antenna.radiowaves.left.and.right");
  toasts_.show(testing);
  prober_.probe(server, kProbeTimeoutMs,
                [this, alive = alive_, server, makeDefaultIfNone, onCommit = std::move(onCommit),
                 name](std::optional<std::int64_t> latency) {
                  if (!*alive) return;
                  if (!latency || *latency <= 0) {
                    // A newer unreachable import replaces an older decision.
                    pending_ = PendingDecision{QUuid::createUuid(), server, makeDefaultIfNone, onCommit};
                    emit pendingChanged();
                    return;
                  }
                  switch (commit(server, makeDefaultIfNone, onCommit)) {
                    case ImportKind::added: {
                      Toast t(Toast::Style::success, tr("Added %1").arg(name), tr("Connection verified"));
                      t.icon = QStringLiteral("checkmark.circle.fill");
                      showImported(t);
                      break;
                    }
                    case ImportKind::updated: {
                      Toast t(Toast::Style::success, tr("Updated %1").arg(name),
                              tr("Saved the new settings from this link"));
                      t.icon = QStringLiteral("arrow.triangle.2.circlepath");
                      showImported(t);
                      break;
                    }
                    case ImportKind::unchanged: {
                      Toast t(Toast::Style::info, tr("%1 is already saved").arg(name), tr("Nothing changed"));
                      t.icon = QStringLiteral("checkmark.circle");
                      showImported(t);
                      break;
                    }
                    case ImportKind::notStored:
                      break;  // commit said why
                  }
                });
}

ImportKind ServerImportController::commit(ProxyServer server, bool makeDefaultIfNone, const OnCommit& onCommit) {
  defaultNotWritten_ = false;
  ImportResult result = store_.importServer(server);
  if (result.kind == ImportKind::notStored) {
    const QString problem = QString::fromStdString(result.problem);
    log_.write(AppLog::Level::error, log::kStorage,
               QStringLiteral("import %1:%2 not stored: %3")
                   .arg(QString::fromStdString(server.host))
                   .arg(server.port)
                   .arg(problem));
    Toast t(Toast::Style::error, tr("Couldn't save %1").arg(label(server)), problem, kNotStoredSeconds);
    t.icon = QStringLiteral("exclamationmark.triangle.fill");
    toasts_.show(t);
    return result.kind;
  }
  server.id = result.id;
  if (makeDefaultIfNone && !store_.adoptDefaultServerIfUnset(result.id)) {
    defaultNotWritten_ = true;
    log_.write(AppLog::Level::error, log::kStorage,
               QStringLiteral("import %1:%2 default server not written")
                   .arg(QString::fromStdString(server.host))
                   .arg(server.port));
  }
  QString alpn = QStringLiteral("-");
  if (server.alpn && !server.alpn->empty()) {
    QStringList entries;
    for (const auto& entry : *server.alpn) entries << QString::fromStdString(entry);
    alpn = entries.join(QLatin1Char(','));
  }
  const char* outcome = result.kind == ImportKind::added     ? "added"
                        : result.kind == ImportKind::updated ? "updated"
                                                             : "unchanged";
  log_.write(AppLog::Level::info, log::kStorage,
             QStringLiteral("import %1 %2:%3 alpn=%4")
                 .arg(QString::fromLatin1(outcome), QString::fromStdString(server.host))
                 .arg(server.port)
                 .arg(alpn));
  if (onCommit) onCommit(server);
  emit serversChanged(QString::fromStdString(result.id.string()));
  return result.kind;
}

void ServerImportController::confirmPending() {
  if (!pending_) return;
  PendingDecision decision = std::move(*pending_);
  pending_.reset();
  emit pendingChanged();
  if (commit(decision.server, decision.makeDefaultIfNone, decision.onCommit) == ImportKind::notStored) return;
  showImported(Toast(Toast::Style::warning, tr("Added %1").arg(label(decision.server)),
                     tr("Couldn't verify the connection \u2014 check the details if it won't connect."), 3.2));
}

void ServerImportController::showImported(Toast toast) {
  if (defaultNotWritten_) {
    toast.style = Toast::Style::warning;
    toast.message = tr("The server was saved, but it could not be made the default server; the default is unchanged.");
    toast.icon = QStringLiteral("exclamationmark.triangle.fill");
    toast.duration = kNotStoredSeconds;
  }
  toasts_.show(toast);
}

void ServerImportController::declinePending() {
  if (!pending_) return;
  QString name = label(pending_->server);
  pending_.reset();
  emit pendingChanged();
  toasts_.show(Toast(Toast::Style::info, tr("Didn't add %1").arg(name)));
}

QString ServerImportController::pendingTitle() const { return tr("Couldn\u2019t Connect"); }

QString ServerImportController::pendingMessage() const {
  if (!pending_) return {};
  return tr("We couldn\u2019t reach \u201c%1\u201d. Verify the server details and your internet connection. You can "
            "still add it and try connecting later.")
      .arg(label(pending_->server));
}

}  // namespace vindle::app
