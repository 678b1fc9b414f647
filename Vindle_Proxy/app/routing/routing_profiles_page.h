#pragma once

// The routing profiles screen: the stored profiles of routing rules, the one
// in force marked, with adding, renaming and removing.

#include <QWidget>

#include "app_models/routing/routing_profiles_model.h"

class QVBoxLayout;

namespace vindle::app {

class ToastCenter;

class RoutingProfilesPage final : public QWidget {
  Q_OBJECT
 public:
  RoutingProfilesPage(RoutingProfileList& list, ToastCenter& toasts, QWidget* parent = nullptr);
  RoutingProfilesModel& model() { return model_; }
  void rebuild();

 private:
  RoutingProfilesModel model_;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
