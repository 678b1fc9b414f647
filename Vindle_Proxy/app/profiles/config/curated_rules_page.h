#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app_models/profiles/config_section_models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

// The three curated rule files; a pick calls `onSelect` with the name and URL.
class CuratedRulesPage final : public QWidget {
  Q_OBJECT
 public:
  CuratedRulesPage(std::function<void(const QString& name, const QString& url)> onSelect, QWidget* parent = nullptr);
};

}  // namespace vindle::app
