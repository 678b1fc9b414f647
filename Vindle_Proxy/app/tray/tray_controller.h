#pragma once

// The tray item: owns the QSystemTrayIcon (where the desktop has a tray) and
// its menu, built from the tray model each time it opens; asks its owner to
// show the window or to quit.

#include <QMenu>
#include <QObject>

#include <memory>

#include "app_models/tray/tray_model.h"

class QSystemTrayIcon;

namespace vindle::app {

class TrayController final : public QObject {
  Q_OBJECT
 public:
  // `withIcon`: put the item in the tray (false where there is none; the
  // menu is still built, for tests and the walk-through).
  TrayController(TrayModel& model, bool withIcon, QObject* parent = nullptr);
  ~TrayController() override;

  QMenu& menu() { return menu_; }
  bool hasIcon() const { return icon_ != nullptr; }
  // The menu as the model has it now (done again each time it opens).
  void rebuildMenu();

 signals:
  void showRequested();
  void quitRequested();

 private:
  void refreshIcon();

  TrayModel& model_;
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace vindle::app
