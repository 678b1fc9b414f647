#pragma once

// What every vendor's sign-in page shares.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/providers/provider_screens_model.h"

class QLineEdit;
class QVBoxLayout;

namespace vindle::app {

// The vendors' names as they write them: names, not texts of the interface.
namespace vendor_name {
inline constexpr const char* kAirVPN = "AirVPN";
inline constexpr const char* kAstrill = "Astrill";
inline constexpr const char* kIVPN = "IVPN";
inline constexpr const char* kMullvad = "Mullvad";
}  // namespace vendor_name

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

}  // namespace vindle::app
