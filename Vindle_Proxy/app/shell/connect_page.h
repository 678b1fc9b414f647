#pragma once

// The "Connect" page: status pill and line, the connect button, the server
// card (to the server list), the Smart DNS card, the Smart Route note, and
// while connected the speed panel and the statistics cards; the routing
// chip opens the routing-mode sheet. The globe shows the way from the
// person's region to the server's country.

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

#include "app/shell/connect_button.h"
#include "app/shell/frame_timer.h"
#include "app_models/shell/connect_screen_model.h"
#include "app_models/shield/network_security_monitor.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

class AtmosphereView;
class GlobeView;
class ServerCard;
class StatusPill;
class TrafficWaveView;
class VerifyingBanner;

class ConnectPage final : public QWidget {
  Q_OBJECT
 public:
  // `dnsSummary`: the active Smart DNS resolver's name, or "Off".
  ConnectPage(ConnectScreenModel& model, std::function<QString()> dnsSummary, QWidget* parent = nullptr,
              std::function<double()> clock = {}, NetworkSecurityMonitor* wifi = nullptr);

  // The routing-mode sheet (not shown yet).
  QDialog* buildRoutingSheet();
  // The "Can't Connect" alert with the controller's `text` (not shown yet;
  // deleted on close).
  QMessageBox* buildAlert(const QString& text);
  // Makes the Smart DNS card a link to the Smart DNS settings (left a plain
  // card while that screen is not built).
  void setSmartDnsLink(std::function<void()> open);
  // A card of another screen, under the dashboard's own (it hides itself
  // when it has nothing to show).
  void addDashboardCard(QWidget* card);

 signals:
  void serverCardClicked();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  // On a short page the server card stays in view: the status line (the
  // pill says the same) goes and the globe shrinks, down to kSmallestGlobe.
  void fitToHeight(int height);
  static constexpr int kGlobe = 220;
  static constexpr int kSmallestGlobe = 120;

  ConnectScreenModel& model_;
  std::function<QString()> dnsSummary_;
  std::function<void()> openSmartDns_;
  AtmosphereView* atmosphere_;
  StatusPill* pill_;
  QLabel* statusLine_;
  ConnectButton* button_;
  GlobeView* globe_;
  ServerCard* card_;
  QVBoxLayout* column_ = nullptr;
  QLabel* dns_;
  VerifyingBanner* verifying_;
  QLabel* note_;
  QLabel* wifiWarning_;
  NetworkSecurityMonitor* wifi_;
  QWidget* connected_;
  QLabel* speeds_;
  TrafficWaveView* wave_;
  QLabel* stats_[5];
  QPushButton* routing_;
  bool alertOpen_ = false;
  bool reduceMotion_ = false;
};

}  // namespace vindle::app
