#pragma once

// The provider screens: the directory of supported providers, one provider's
// setup page and the Mullvad sign-in screen. They only bind the models of
// app_models/provider_screens_model.h to widgets.

#include <QWidget>

#include <functional>
#include <vector>

#include "app_models/provider_screens_model.h"

class QLineEdit;
class QVBoxLayout;

namespace vindle::app {

// The square tile of a provider: its monogram in its accent colour.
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

class ProviderDetailPage final : public QWidget {
  Q_OBJECT
 public:
  // `has` and `open` reach the screens the rows lead to.
  ProviderDetailPage(const providers::Provider& provider, std::function<bool(const QString&)> has,
                     std::function<void(const QString&)> open, QWidget* parent = nullptr);
};

class MullvadSignInPage final : public QWidget {
  Q_OBJECT
 public:
  // `configured` false: the page says the vendor is not set up here.
  MullvadSignInPage(MullvadSignInModel& model, bool configured, QWidget* parent = nullptr);

 protected:
  void showEvent(class QShowEvent* event) override;

 private:
  void rebuild();

  MullvadSignInModel& model_;
  bool configured_;
  bool restored_ = false;
  QVBoxLayout* column_;
};

class AirVPNSignInPage final : public QWidget {
  Q_OBJECT
 public:
  AirVPNSignInPage(AirVPNSignInModel& model, bool configured, QWidget* parent = nullptr);

 protected:
  void showEvent(class QShowEvent* event) override;

 private:
  void rebuild();

  AirVPNSignInModel& model_;
  bool configured_;
  bool restored_ = false;
  QVBoxLayout* column_;
};

class IVPNSignInPage final : public QWidget {
  Q_OBJECT
 public:
  IVPNSignInPage(IVPNSignInModel& model, bool configured, QWidget* parent = nullptr);

 protected:
  void showEvent(class QShowEvent* event) override;

 private:
  void rebuild();

  IVPNSignInModel& model_;
  bool configured_;
  bool restored_ = false;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
