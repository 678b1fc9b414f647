#pragma once

// File ▸ Quit and the tray's Quit while the tunnel is up: the tunnel is the
// helper's and outlives the program, so a quit asks first whether to
// disconnect, keep the tunnel running, or stay. With the tunnel down it quits
// at once.

#include <QObject>
#include <QString>

#include <optional>

#include "app_models/shell/services.h"

namespace vindle::app {

struct QuitQuestion {
  QString title;
  QString text;
  QString disconnectAndQuit;
  QString keepRunning;
  QString cancel;
};

class QuitGuard final : public QObject {
  Q_OBJECT
 public:
  enum class Answer { disconnectAndQuit, keepRunning, cancel };
  // How long a disconnect may take before the program quits anyway (the
  // helper ends the tunnel on its own).
  static constexpr int kDisconnectWaitMs = 10000;

  QuitGuard(Connection& connection, Scheduler& scheduler, QObject* parent = nullptr);
  ~QuitGuard() override;

  // What a quit asks now; nothing while the tunnel is down.
  std::optional<QuitQuestion> question() const;
  // A quit was chosen: quitNow() at once, or askRequested() for the window
  // to put the question.
  void quit();
  void answer(Answer answer);
  bool waitingForDisconnect() const { return waiting_; }

 signals:
  void askRequested();
  void quitNow();

 private:
  void onConnectionChanged();
  void finish();

  Connection& connection_;
  Scheduler& scheduler_;
  bool waiting_ = false;
  Scheduler::TimerId bound_ = 0;
};

}  // namespace vindle::app
