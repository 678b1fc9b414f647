#pragma once

// The on-demand screen: the switch, the kind of network, two advanced flags
// and a row to the domain list, which takes the screen's place until "Done".

#include <QWidget>

#include "app_models/routing/on_demand_model.h"

class QVBoxLayout;
class QStackedWidget;

namespace vindle::app {

class OnDemandPage final : public QWidget {
  Q_OBJECT
 public:
  explicit OnDemandPage(OnDemandStore& store, QWidget* parent = nullptr);
  OnDemandModel& model() { return model_; }
  // Shows the domain list in the screen's place.
  QWidget* openDomainRules();

 private:
  void rebuild();
  void showError();

  OnDemandModel model_;
  QStackedWidget* stack_;
  QVBoxLayout* column_;
  bool errorShown_ = false;
};

}  // namespace vindle::app
