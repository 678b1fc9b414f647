#include "app_models/settings/theme_manager.h"

#include "support/named_value.h"

namespace vindle::app {

namespace {

// By the enumerators' numbers; the stored value and, through tr(), the name
// a person reads.
constexpr std::array<std::string_view, 3> kThemeModeNames = {QT_TR_NOOP("System"), QT_TR_NOOP("Light"),
                                                             QT_TR_NOOP("Dark")};

}  // namespace

QString rawValue(ThemeMode mode) { return QString::fromUtf8(nameAt(kThemeModeNames, mode, kThemeModeNames[0])); }

const char* themeModeName(ThemeMode mode) { return nameAt(kThemeModeNames, mode, kThemeModeNames[0]).data(); }

std::optional<ThemeMode> themeModeFromRaw(const QString& raw) {
  return valueNamed(kAllThemeModes, [](ThemeMode mode) { return rawValue(mode); }, raw);
}

ThemeManager::ThemeManager(Preferences& preferences, QObject* parent) : QObject(parent), preferences_(preferences) {}

ThemeMode ThemeManager::mode() const {
  auto stored = preferences_.string(QString::fromLatin1(kKey));
  if (!stored) return ThemeMode::system;
  return themeModeFromRaw(*stored).value_or(ThemeMode::system);
}

void ThemeManager::setMode(ThemeMode mode) {
  bool differs = mode != this->mode();
  preferences_.setString(QString::fromLatin1(kKey), rawValue(mode));
  if (differs) emit modeChanged(mode);
}

std::optional<ColourScheme> ThemeManager::preferredScheme() const {
  switch (mode()) {
    case ThemeMode::light: return ColourScheme::light;
    case ThemeMode::dark: return ColourScheme::dark;
    case ThemeMode::system: break;
  }
  return std::nullopt;
}

ColourScheme ThemeManager::effectiveScheme(ColourScheme desktop) const { return preferredScheme().value_or(desktop); }

}  // namespace vindle::app
