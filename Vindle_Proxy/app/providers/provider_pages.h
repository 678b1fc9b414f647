#pragma once

// The provider screens: the directory of supported providers, one provider's
// setup page and the Mullvad sign-in screen. They only bind the models of
// app_models/provider_screens_model.h to widgets.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/providers/provider_screens_model.h"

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

// What every vendor's sign-in page shares: its title, the notice of a vendor
// not set up on this computer, the error line, a rebuild on every change of
// its model and the restore of a stored sign-in when it is first shown.
class ProviderSignInPage : public QWidget {
  Q_OBJECT
 protected:
  // `configured` false: `notice` is shown under the title and nothing is
  // restored.
  ProviderSignInPage(const QString& vendor, const QString& name, bool configured, const QString& notice,
                     QWidget* parent);
  // Rebuilds on every change of the model (its `changed` signal), from now.
  template <class Model>
  void follow(Model& model) {
    connect(&model, &Model::changed, this, &ProviderSignInPage::rebuild);
    rebuild();
  }
  void showEvent(class QShowEvent* event) override;

  // The stored sign-in, asked for once.
  virtual void restore() = 0;
  // The page's own rows below the head, added to column().
  virtual void build(QWidget* content) = 0;
  void addError(const std::optional<QString>& error, QWidget* content);
  QVBoxLayout* column() const { return column_; }
  bool configured() const { return configured_; }

 private:
  void rebuild();

  QString vendor_;
  QString notice_;
  bool configured_;
  bool restored_ = false;
  QVBoxLayout* column_;
};

// The notice of a vendor whose service address the installation's providers
// file does not give (`key`, "providers.mullvad.baseURL").
QString providersFileNotice(const QString& vendor, const char* key);

class MullvadSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  MullvadSignInPage(MullvadSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  MullvadSignInModel& model_;
};

class AirVPNSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  AirVPNSignInPage(AirVPNSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  AirVPNSignInModel& model_;
};

class IVPNSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  IVPNSignInPage(IVPNSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  IVPNSignInModel& model_;
};

class AstrillSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  // `configured` false: the service's settings are not there yet.
  AstrillSignInPage(AstrillSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  AstrillSignInModel& model_;
};

class PanelSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  // `dismiss` closes the page after a sign-in (unset: its window closes).
  PanelSignInPage(PanelSignInModel& model, std::function<void()> dismiss = {}, QWidget* parent = nullptr);

 private:
  void restore() override {}
  void build(QWidget* content) override;

  PanelSignInModel& model_;
};

}  // namespace vindle::app
