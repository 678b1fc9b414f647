#pragma once

// The square tile of a provider: its monogram in its accent colour.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/providers/provider_screens_model.h"

class QLineEdit;
class QVBoxLayout;

namespace vindle::app {

class ProviderLogo final : public QWidget {
  Q_OBJECT
 public:
  ProviderLogo(const providers::Provider& provider, int size, QWidget* parent = nullptr);

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  QColor tint_;
  QString monogram_;
};

}  // namespace vindle::app
