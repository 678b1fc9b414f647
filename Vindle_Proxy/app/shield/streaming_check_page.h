#pragma once

// Which streaming services answer through the server in use.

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

class StreamingCheckPage final : public QWidget {
  Q_OBJECT
 public:
  explicit StreamingCheckPage(StreamingCheckModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();

  StreamingCheckModel& model_;
  QWidget* notConnected_;
  QPushButton* run_;
  QLabel* progress_;
  QWidget* results_;
  QVBoxLayout* resultRows_;
  QLabel* noResults_;
};

}  // namespace vindle::app
