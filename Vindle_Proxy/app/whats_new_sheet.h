#pragma once

// The sheet of this release's new features, offered once after onboarding;
// "Try it" opens the profile import, and closing that closes both.

#include <QDialog>

#include <functional>

namespace vindle::app {

// A profile from a URL: fetched, read and stored; `done(error)` with an
// empty text on success, or the reason.
using ProfileImport = std::function<void(const QString& url, std::function<void(QString error)> done)>;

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
