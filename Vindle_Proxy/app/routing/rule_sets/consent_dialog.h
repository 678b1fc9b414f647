#pragma once

#include <QDialog>

#include "app_models/routing/rule_sets/rule_set_services.h"

namespace vindle::app {

// What an install would change: hosts added to HTTPS decryption, each piece
// of downloaded code with its size and SHA-256, rewrites, hooks and rules.
// Accepted by `confirmTitle` ("Install", "Import"); rejected by "Cancel".
class ConsentDialog final : public QDialog {
  Q_OBJECT
 public:
  ConsentDialog(const InstallConsent& consent, const QString& title, const QString& confirmTitle,
                QWidget* parent = nullptr);
};

}  // namespace vindle::app
