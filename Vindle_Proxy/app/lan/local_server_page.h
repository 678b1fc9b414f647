#pragma once

// The screen of one local-network server (Wi-Fi upload, certificate server
// or log export), bound to its LocalServerModel.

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

}  // namespace vindle::app
