#pragma once

// The settings window: appearance, and the General, Certificates and
// Advanced tabs.

#include <QCheckBox>
#include <QComboBox>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "app_models/settings/theme_manager.h"

namespace vindle::app {

class AppNotifications;

// What the settings window's General, Certificates and Advanced tabs read
// and change; a window without them shows the appearance alone.
struct SettingsWindowServices {
  std::function<bool()> ipv6;
  // False when the settings file could not be written (nothing changed).
  std::function<bool(bool)> setIPv6;
  AppNotifications* notifications = nullptr;  // IPv6 kept in step with the hub
  // HTTPS decryption of the active configuration (else the first one); none
  // when there is no configuration. Saving goes to that same entry.
  struct Decryption {
    bool enabled = false;
    QStringList hostnames;
  };
  std::function<std::optional<Decryption>()> loadDecryption;
  // False when the change could not be written.
  std::function<bool(const Decryption&)> saveDecryption;
  // Screens the Advanced tab links to, by destination id.
  std::function<bool(const QString&)> has;
  std::function<void(const QString&)> open;
};

class SettingsWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsWindow(ThemeManager& theme, QWidget* parent = nullptr);
  SettingsWindow(ThemeManager& theme, SettingsWindowServices services, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void changeEvent(QEvent* event) override;
  void buildContent();
  void onModeChanged(ThemeMode mode);
  void loadCertificates();
  ThemeManager& theme_;
  SettingsWindowServices services_;
  QWidget* content_ = nullptr;
  QComboBox* appearance_ = nullptr;
  QCheckBox* ipv6_ = nullptr;
  QWidget* certificates_ = nullptr;
};

}  // namespace vindle::app
