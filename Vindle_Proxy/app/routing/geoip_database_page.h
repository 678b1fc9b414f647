#pragma once

// The GeoIP database page: the two databases' descriptions, the update and
// revert buttons with the status line, and the mirror row that opens the
// mirror editor (a dialog of its own).

#include <QWidget>

#include "app_models/routing/geoip_database_model.h"

class QVBoxLayout;

namespace vindle::app {

class GeoIPDatabasePage final : public QWidget {
  Q_OBJECT
 public:
  explicit GeoIPDatabasePage(GeoIPDatabaseModel& model, QWidget* parent = nullptr);
  void openMirrorEditor();

 private:
  void rebuild();

  GeoIPDatabaseModel& model_;
  QVBoxLayout* body_;
};

}  // namespace vindle::app
