#pragma once

// The tunnel options page: the model's sections of switches, the local
// proxy's port field. Rows appear and disappear as their switches change.

#include <QWidget>

#include <map>
#include <vector>

#include "app_models/routing/tunnel_options_model.h"

class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace vindle::app {

class TunnelOptionsPage final : public QWidget {
  Q_OBJECT
 public:
  explicit TunnelOptionsPage(TunnelOptionsModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();
  void rebuild();

  TunnelOptionsModel& model_;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_;
  std::vector<int> shape_;  // the rows shown, to rebuild only when they change
  std::map<TunnelSwitch, QCheckBox*> toggles_;
  QLineEdit* port_ = nullptr;
};

}  // namespace vindle::app
