#pragma once

// The user's appearance choice: follow the desktop, always light or always
// dark, kept under "appThemeMode" in the standard preferences.

#include <QObject>
#include <QString>

#include <optional>

#include "app_models/shell/services.h"

namespace vindle::app {

enum class ThemeMode { system, light, dark };
enum class ColourScheme { light, dark };

QString rawValue(ThemeMode mode);
// The same name as a marked literal, for tr().
const char* themeModeName(ThemeMode mode);
// Exactly "System", "Light" or "Dark" (case-sensitive).
std::optional<ThemeMode> themeModeFromRaw(const QString& raw);
inline constexpr ThemeMode kAllThemeModes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};

class ThemeManager final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kKey = "appThemeMode";

  explicit ThemeManager(Preferences& preferences, QObject* parent = nullptr);

  ThemeMode mode() const;
  void setMode(ThemeMode mode);
  // The forced scheme, or none when the windows follow the desktop.
  std::optional<ColourScheme> preferredScheme() const;
  // The scheme to paint with, given what the desktop prefers.
  ColourScheme effectiveScheme(ColourScheme desktop) const;

 signals:
  void modeChanged(vindle::app::ThemeMode mode);

 private:
  Preferences& preferences_;
};

}  // namespace vindle::app
