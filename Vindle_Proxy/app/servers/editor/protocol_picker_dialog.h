#pragma once

// The protocol picker: an inset list titled "Protocol" with one section per
// maturity level (header, rows, footer); each row is the protocol's badge
// row with a checkmark on the current one. A click writes the choice and
// closes.

#include <QDialog>

#include "app_models/servers/editor/protocol_picker_model.h"

namespace vindle::app {

class ProtocolPickerDialog final : public QDialog {
  Q_OBJECT
 public:
  ProtocolPickerDialog(ProtocolPickerModel& model, QWidget* parent = nullptr);
};

}  // namespace vindle::app
