#pragma once

// The plug-in picker: one flat row per plug-in with a checkmark on the
// current one; a click writes the choice and closes.

#include <QDialog>

#include "app_models/servers/editor/plugin_picker_model.h"

namespace vindle::app {

class PluginPickerDialog final : public QDialog {
  Q_OBJECT
 public:
  PluginPickerDialog(PluginPickerModel& model, QWidget* parent = nullptr);
};

}  // namespace vindle::app
