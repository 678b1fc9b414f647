#pragma once

// The sheet of this release's new features, offered once after onboarding;
// "Try it" opens the profile import, and closing that closes both.

#include <QDialog>

#include <functional>

namespace vindle::app {

// Makes the profile import sheet (not shown yet), parented to `parent`.
using ProfileImport = std::function<QDialog*(QWidget* parent)>;

class WhatsNewSheet final : public QDialog {
  Q_OBJECT
 public:
  WhatsNewSheet(ProfileImport importProfile, QWidget* parent = nullptr);
  // The import dialog "Try it" opens (not shown yet).
  QDialog* buildImportDialog();

 private:
  ProfileImport import_;
};

}  // namespace vindle::app
