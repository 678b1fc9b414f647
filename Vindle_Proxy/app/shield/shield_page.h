#pragma once

// The Shield tab's hub: one row per shield screen.

#include <QWidget>

#include <functional>

#include "app/shell/rows.h"
#include "app_models/shield/shield_models.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class ShieldPage final : public QWidget {
  Q_OBJECT
 public:
  ShieldPage(ShieldHubModel& model, std::function<void(const QString& id)> open, QWidget* parent = nullptr);

 private:
  void rebuild();

  ShieldHubModel& model_;
  std::function<void(const QString&)> open_;
  QVBoxLayout* sections_;
};

}  // namespace vindle::app
