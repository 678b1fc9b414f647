#pragma once

// The screen of one local-network server (Wi-Fi upload, certificate server
// or log export), bound to its LocalServerModel, and the "Local Network"
// rows of the Data & Privacy page that open them.

#include <QWidget>

#include "app_models/lan/local_server_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vindle::app {

class LocalServerPage final : public QWidget {
  Q_OBJECT
 public:
  explicit LocalServerPage(LocalServerModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();

  LocalServerModel& model_;
  QLabel* symbol_;
  QLabel* status_;
  QLabel* notice_;
  QLabel* caption_;
  QLabel* url_;
  QLabel* codeCaption_;
  QLabel* code_;
  QLabel* warning_;
  QPushButton* button_;
  QLineEdit* port_ = nullptr;
  bool errorOpen_ = false;
};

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
