#pragma once

// The on-demand screen: the switch, the kind of network, two advanced flags
// and a row to the domain list, which is pushed over it with Back.

#include <QWidget>

#include "app_models/on_demand_model.h"

class QVBoxLayout;

namespace vindle::app {

class NavigationStack;

class OnDemandPage final : public QWidget {
  Q_OBJECT
 public:
  explicit OnDemandPage(OnDemandStore& store, QWidget* parent = nullptr);
  OnDemandModel& model() { return model_; }
  // Pushes the domain list.
  QWidget* openDomainRules();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void showError();

  OnDemandModel model_;
  NavigationStack* stack_;
  QVBoxLayout* column_;
  bool errorShown_ = false;
};

}  // namespace vindle::app
