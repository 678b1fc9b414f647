#pragma once

// One provider's setup page.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/providers/provider_screens_model.h"

class QLineEdit;
class QVBoxLayout;

namespace vindle::app {

class ProviderDetailPage final : public QWidget {
  Q_OBJECT
 public:
  // `has` and `open` reach the screens the rows lead to.
  ProviderDetailPage(const providers::Provider& provider, std::function<bool(const QString&)> has,
                     std::function<void(const QString&)> open, QWidget* parent = nullptr);
};

}  // namespace vindle::app
