#pragma once

// The prompt over the main window for a link or file that asks to change
// something: the model's title and message, the unencrypted-address warning
// in the warning colour, and the accepting button ("Add", "Import",
// "Allow") beside "Cancel". Any way of closing it other than the accepting
// button declines.

#include <QDialog>

#include "app_models/profiles/link_approval_model.h"

namespace vindle::app {

class LinkApprovalDialog final : public QDialog {
  Q_OBJECT
 public:
  // Shows `request`; the buttons call `model` (none in the gallery).
  LinkApprovalDialog(const LinkApproval& request, LinkApprovalModel* model, QWidget* parent = nullptr);
};

}  // namespace vindle::app
