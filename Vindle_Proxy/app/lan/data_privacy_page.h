#pragma once

#include <QWidget>

#include "app_models/lan/local_server_model.h"

namespace vindle::app {

// The Data & Privacy page: its "Local Network" rows each open a window with
// a new server's screen; closing the window stops that server.
class DataPrivacyPage final : public QWidget {
  Q_OBJECT
 public:
  DataPrivacyPage(LocalServerFactory servers, QWidget* parent = nullptr);

  // Opens the screen of `kind` in its own window; the window is returned.
  QWidget* open(LocalShare kind);

 private:
  LocalServerFactory servers_;
};

}  // namespace vindle::app
