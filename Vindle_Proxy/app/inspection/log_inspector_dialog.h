#pragma once

#include <QDialog>

#include "app_models/inspection/data_services.h"

namespace vindle::app {

// One connection's domain, status, policy, traffic and time.
class LogInspectorDialog final : public QDialog {
  Q_OBJECT
 public:
  LogInspectorDialog(const ConnectionEntry& entry, QWidget* parent = nullptr);
};

}  // namespace vindle::app
