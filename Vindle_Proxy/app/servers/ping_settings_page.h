#pragma once

// The "Ping" screen: how the server list probes and ranks its servers.

#include <QWidget>

#include "app_models/servers/ping_settings_model.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QSlider;

namespace vindle::app {

class PingSettingsPage final : public QWidget {
  Q_OBJECT
 public:
  explicit PingSettingsPage(Preferences& settings, QWidget* parent = nullptr);

 private:
  void onChanged();

  PingSettingsModel* model_;
  QButtonGroup* modes_;
  QLabel* explanation_;
  QLabel* timeout_;
  QSlider* slider_;
  QCheckBox* autoOnLaunch_;
};

}  // namespace vindle::app
