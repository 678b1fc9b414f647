#pragma once

// The connect screen without widgets: the connect phase that drives the
// button and the background, the connect action, the feedback on each move
// of the tunnel status (toasts, the failure sound), the once-a-second
// statistics (speeds with their last 20 samples, connections, session data,
// uptime), the status pill, the server card and the routing-mode chip.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

#include "app_models/tray/haptic_engine.h"
#include "app_models/servers/latency_band.h"
#include "app_models/servers/server_store.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/shell/services.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

enum class ConnectPhase { disconnected, connecting, connected };

struct ServerCardState {
  bool localMode = true;  // no default server
  QString flag;
  QString name;     // trimmed name, or the host
  QString protocol; // display name
  QString address;  // host:port
  enum class Chip { connecting, active, selected } chip = Chip::selected;
  using Latency = LatencyBand;
  Latency latencyBand = Latency::none;
  QString latencyText;  // "85 ms", "Offline", or "Click to test"
};

class ConnectScreenModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kHistory = 20;
  static constexpr int kTickMs = 1000;

  ConnectScreenModel(Connection& connection, ServerStore& servers, ToastCenter& toasts, Sounds& sounds,
                     Preferences& preferences, Scheduler& scheduler, FlagLookup& flags, QObject* parent = nullptr);
  ~ConnectScreenModel() override;

  // The screen came into view (and again whenever the program is activated
  // or the tab is chosen): servers reloaded, the tick started.
  void shown();
  void hidden();
  void reloadServers();

  ConnectPhase phase() const;
  void connectTapped();

  // Statistics as shown.
  const QString& txSpeed() const { return txSpeed_; }
  const QString& rxSpeed() const { return rxSpeed_; }
  const std::deque<double>& txHistory() const { return txHistory_; }
  const std::deque<double>& rxHistory() const { return rxHistory_; }
  const QString& uptime() const { return uptime_; }
  int activeConnections() const { return activeConns_; }
  const QString& totalData() const { return totalData_; }
  // One tick: a sample while connected, everything zero otherwise.
  void tick();
  // Applies one statistics reply (the sample's second half).
  void applySample(const QString& reply);

  // The pill, the status line and the card.
  bool pillConnected() const;
  ColourToken statusDotColour() const;
  // The connection's status line, in the interface language.
  QString statusLine() const;
  RoutingMode routingMode() const { return connection_.routingMode(); }
  std::optional<ProxyServer> currentServer() const;
  ServerCardState serverCard() const;
  // The flag of the current server's country for the globe: the flag its
  // name starts with, else the country of its address; empty without one.
  QString destinationFlag() const;
  // The card's accent, by the protocol's display name.
  static QString protocolAccent(const QString& protocolName);
  QString routingChipText() const;
  void chooseRoutingMode(RoutingMode mode);

  // "Can't Connect" while the controller reports an error, unless alerts
  // are held (the first-start onboarding covers the window): the error
  // stays and is alerted once they are let go.
  std::optional<QString> alertMessage() const {
    return alertsHeld_ ? std::nullopt : connection_.lastError();
  }
  void setAlertsHeld(bool held);
  bool alertsHeld() const { return alertsHeld_; }
  void alertAnswered() { connection_.clearLastError(); }
  // The controller's warning of a connect whose traffic check failed, while
  // that tunnel is up (a disconnect ends it).
  std::optional<QString> smartRouteNote() const;
  // The verifying banner, while the controller checks the server.
  bool verifyingBanner() const { return connection_.isVerifying(); }

  static QString byteText(double bytes);
  static QString durationText(double seconds);

 signals:
  void changed();

 private:
  void onConnectionChanged();
  void onStatus(ConnectionStatus status);
  void resetStatistics();
  void scheduleTick();

  Connection& connection_;
  ServerStore& servers_;
  ToastCenter& toasts_;
  Sounds& sounds_;
  Preferences& preferences_;
  Scheduler& scheduler_;
  FlagLookup& flags_;
  std::vector<ProxyServer> serverList_;
  std::optional<Uuid> defaultId_;
  bool optimisticBusy_ = false;
  bool alertsHeld_ = false;
  ConnectionStatus prevStatus_ = ConnectionStatus::disconnected;  // as the feedback rules see it
  ConnectionStatus seenStatus_;                                    // the controller's, last observed
  bool wasConnected_ = false;
  QString txSpeed_ = QStringLiteral("0 B/s"), rxSpeed_ = QStringLiteral("0 B/s");
  std::deque<double> txHistory_ = std::deque<double>(kHistory, 0.0), rxHistory_ = std::deque<double>(kHistory, 0.0);
  QString uptime_ = QStringLiteral("00:00");
  int activeConns_ = 0;
  QString totalData_ = QStringLiteral("0 B");
  // Each connection has its own generation: a reply that arrives after the
  // tunnel left "connected" belongs to an older one and is dropped.
  std::uint64_t generation_ = 0;
  bool ticking_ = false;
  Scheduler::TimerId tickTimer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::app
