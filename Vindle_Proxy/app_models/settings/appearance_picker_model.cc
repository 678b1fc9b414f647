#include "app_models/settings/appearance_picker_model.h"

namespace vindle::app {

AppearancePickerModel::AppearancePickerModel(ThemeManager& theme, QObject* parent) : QObject(parent), theme_(theme) {
  QObject::connect(&theme_, &ThemeManager::modeChanged, this, [this] { emit changed(); });
}

std::vector<AppearancePickerModel::Row> AppearancePickerModel::rows() const {
  std::vector<Row> out;
  for (ThemeMode mode : kAllThemeModes) {
    Row row{mode, QString(), QString(), QString(), theme_.mode() == mode};
    switch (mode) {
      case ThemeMode::system:
        row.title = tr("System");
        row.subtitle = tr("Matches your desktop's settings");
        row.symbol = QStringLiteral("circle.lefthalf.filled");
        break;
      case ThemeMode::light:
        row.title = tr("Light");
        row.subtitle = tr("Always use light appearance");
        row.symbol = QStringLiteral("sun.max");
        break;
      case ThemeMode::dark:
        row.title = tr("Dark");
        row.subtitle = tr("Always use dark appearance");
        row.symbol = QStringLiteral("moon");
        break;
    }
    out.push_back(row);
  }
  return out;
}

void AppearancePickerModel::select(ThemeMode mode) {
  // The mode in force is written again as well; a change reaches the rows
  // through the manager's signal.
  theme_.setMode(mode);
}

QString AppearancePickerModel::footer() const {
  return tr("Choose how Vindle Proxy appears. \"System\" follows your desktop's appearance setting.");
}

}  // namespace vindle::app
