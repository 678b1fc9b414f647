#include "app_models/tray/quit_guard.h"

namespace vindle::app {

namespace {

bool tunnelUp(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::connected:
    case ConnectionStatus::connecting:
    case ConnectionStatus::reasserting: return true;
    case ConnectionStatus::invalid:
    case ConnectionStatus::disconnected:
    case ConnectionStatus::disconnecting: break;
  }
  return false;
}

}  // namespace

QuitGuard::QuitGuard(Connection& connection, Scheduler& scheduler, QObject* parent)
    : QObject(parent), connection_(connection), scheduler_(scheduler) {
  connection_.addObserver(this, [this] { onConnectionChanged(); });
}

QuitGuard::~QuitGuard() {
  if (bound_) scheduler_.cancel(bound_);
}

std::optional<QuitQuestion> QuitGuard::question() const {
  if (!tunnelUp(connection_.status())) return std::nullopt;
  QuitQuestion q;
  q.title = tr("Quit Vindle Proxy?");
  q.text = tr("The tunnel is still up. It keeps carrying this computer's traffic after the program quits, "
              "until you disconnect it from the program or the terminal (vindleproxy disconnect).");
  q.disconnectAndQuit = tr("Disconnect and Quit");
  q.keepRunning = tr("Keep Tunnel and Quit");
  q.cancel = tr("Cancel");
  return q;
}

void QuitGuard::quit() {
  if (waiting_) return;
  if (question()) emit askRequested();
  else emit quitNow();
}

void QuitGuard::answer(Answer answer) {
  switch (answer) {
    case Answer::cancel: return;
    case Answer::keepRunning: emit quitNow(); return;
    case Answer::disconnectAndQuit: break;
  }
  if (!tunnelUp(connection_.status())) {
    emit quitNow();
    return;
  }
  waiting_ = true;
  bound_ = scheduler_.after(kDisconnectWaitMs, [this] {
    bound_ = 0;
    finish();
  });
  connection_.disconnect();
}

void QuitGuard::onConnectionChanged() {
  if (!waiting_) return;
  const ConnectionStatus status = connection_.status();
  if (status == ConnectionStatus::disconnected || status == ConnectionStatus::invalid) finish();
}

void QuitGuard::finish() {
  if (!waiting_) return;
  waiting_ = false;
  if (bound_) scheduler_.cancel(bound_);
  bound_ = 0;
  emit quitNow();
}

}  // namespace vindle::app
