#pragma once

// A profile's remote resources: its proxy and rule providers, when each
// was updated, and updating them all.

#include <QWidget>

#include "app_models/routing/rule_sets/remote_resources_model.h"

class QPushButton;
class QVBoxLayout;

namespace vindle::app {

class RemoteResourcesPage final : public QWidget {
  Q_OBJECT
 public:
  RemoteResourcesPage(RemoteResourcesModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();
  RemoteResourcesModel& model_;
  QPushButton* update_;
  QVBoxLayout* body_;
};

}  // namespace vindle::app
