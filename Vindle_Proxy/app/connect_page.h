#pragma once

// The "Connect" page: status pill and line, the connect button, the server
// card (to the server list), the Smart DNS card, the Smart Route note, and
// while connected the speed panel and the statistics cards; the routing
// chip opens the routing-mode sheet. The globe shows the way from the
// person's region to the server's country.

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "app/connect_button.h"
#include "app_models/connect_screen_model.h"
#include "app_models/network_security_monitor.h"

class QLabel;
class QMessageBox;
class QPushButton;

namespace vindle::app {

class GlobeView;
class Sparkline;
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

 signals:
  void serverCardClicked();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();

  ConnectScreenModel& model_;
  std::function<QString()> dnsSummary_;
  QLabel* pill_;
  QLabel* statusLine_;
  ConnectButton* button_;
  GlobeView* globe_;
  QPushButton* card_;
  QLabel* dns_;
  VerifyingBanner* verifying_;
  QLabel* note_;
  QLabel* wifiWarning_;
  NetworkSecurityMonitor* wifi_;
  QWidget* connected_;
  QLabel* speeds_;
  Sparkline* downWave_;
  Sparkline* upWave_;
  QLabel* stats_[5];
  QPushButton* routing_;
  bool alertOpen_ = false;
};

// "Verifying Server": a spinner and two lines while the controller checks
// the server before the start.
class VerifyingBanner final : public QWidget {
 public:
  explicit VerifyingBanner(QWidget* parent = nullptr);
  bool spinning() const { return spin_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Spinner;
  QTimer spin_;
};

// A small line chart of the last speed samples.
class Sparkline final : public QWidget {
 public:
  Sparkline(const QColor& colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) {
    setMinimumHeight(36);
  }
  void setValues(const std::deque<double>& values) {
    values_ = values;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
  std::deque<double> values_;
};

}  // namespace vindle::app
