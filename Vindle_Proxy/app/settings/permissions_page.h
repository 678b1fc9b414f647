#pragma once

// The permissions center: what this desktop grants the program (the tunnel
// helper, its group, notifications, the tray) and what HTTPS decryption
// needs (the interception root, trusted by the system store). Each row says
// what is missing and how to fix it: the helper install as a button, the
// other fixes as a command to copy and run. Read again each time it shows;
// nothing here changes the machine by itself.

#include <QWidget>

#include "app_models/settings/permissions_model.h"

class QVBoxLayout;

namespace vindle::app {

class Clipboard;

class PermissionsCenterPage final : public QWidget {
  Q_OBJECT
 public:
  // `clipboard` may be null: no copy buttons.
  PermissionsCenterPage(PermissionsModel& model, Clipboard* clipboard, QWidget* parent = nullptr);

 private:
  void rebuild();
  QWidget* makeRow(const PermissionRow& row, QWidget* parent);

  PermissionsModel& model_;
  Clipboard* clipboard_;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
