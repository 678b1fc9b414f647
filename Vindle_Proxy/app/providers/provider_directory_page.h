#pragma once

// The directory of supported providers.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/providers/provider_screens_model.h"

class QLineEdit;
class QVBoxLayout;

namespace vindle::app {

class ProviderDirectoryPage final : public QWidget {
  Q_OBJECT
 public:
  // `open` shows a provider's setup page.
  ProviderDirectoryPage(std::vector<providers::Provider> providers,
                        std::function<void(const providers::Provider&)> open, QWidget* parent = nullptr);
  void setQuery(const QString& query);

 private:
  void rebuild();

  std::vector<providers::Provider> providers_;
  std::function<void(const providers::Provider&)> open_;
  QLineEdit* search_;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
