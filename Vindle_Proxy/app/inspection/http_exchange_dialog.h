#pragma once

#include <QDialog>

#include "app_models/inspection/http_inspector_model.h"

namespace vindle::app {

// One exchange: overview, headers (credentials masked) and bodies.
class HttpExchangeDialog final : public QDialog {
  Q_OBJECT
 public:
  HttpExchangeDialog(const HttpExchange& exchange, QWidget* parent = nullptr);
};

}  // namespace vindle::app
