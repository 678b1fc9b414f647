#pragma once

// The rewrite sets: the installed ones, adding one by address, and the
// catalogue, with the consent shown before one is installed.

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/routing/rule_sets/consent_dialog.h"
#include "app_models/routing/rule_sets/rewrite_sets_model.h"

class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

class RewriteSetsPage final : public QWidget {
  Q_OBJECT
 public:
  // `openDecryption`: the HTTPS decryption settings of the current entry.
  RewriteSetsPage(RewriteSetsModel& model, std::function<void()> openDecryption, QWidget* parent = nullptr);

 private:
  void onChanged();
  void fillTop();
  void fillCatalogue();
  void showDialogs();

  RewriteSetsModel& model_;
  std::function<void()> openDecryption_;
  QVBoxLayout* top_;
  QVBoxLayout* catalogue_;
  QLineEdit* address_;
  QPushButton* addAddress_;
  QPointer<ConsentDialog> consent_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vindle::app
