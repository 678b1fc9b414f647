#pragma once

// The streaming presets: one card per service, applied or not.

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

class StreamingModePage final : public QWidget {
  Q_OBJECT
 public:
  explicit StreamingModePage(StreamingModeModel& model, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void placeToast();

  StreamingModeModel& model_;
  QWidget* grid_;
  QGridLayout* gridLayout_;
  QLabel* toast_;
  int columns_ = 0;
};

}  // namespace vindle::app
