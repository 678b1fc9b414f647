#pragma once

// The appearance picker without widgets: one row per theme mode, the check
// mark on the mode in force; a choice goes to the theme manager, which
// stores it and repaints every window at once.

#include <QObject>
#include <QString>

#include <vector>

#include "app_models/settings/theme_manager.h"

namespace vindle::app {

class AppearancePickerModel final : public QObject {
  Q_OBJECT
 public:
  struct Row {
    ThemeMode mode;
    QString title;
    QString subtitle;
    QString symbol;
    bool checked = false;
  };

  explicit AppearancePickerModel(ThemeManager& theme, QObject* parent = nullptr);

  std::vector<Row> rows() const;
  void select(ThemeMode mode);
  QString footer() const;

 signals:
  void changed();

 private:
  ThemeManager& theme_;
};

}  // namespace vindle::app
