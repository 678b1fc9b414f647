#pragma once

// The first-run onboarding over the main window's content: the pages of the
// model, "Close" on every page, the page dots and the main button, and the
// celebration over everything after a connect from the ready page.

#include <QWidget>

#include <functional>

#include "app/platform/file_dialogs.h"
#include "app_models/settings/onboarding_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vindle::app {

class ChoiceCard;
class ConnectButton;

class OnboardingPage final : public QWidget {
  Q_OBJECT
 public:
  // `clock` drives the ready page's connect button (the gallery freezes it);
  // `files`: the QR panel's "Choose File…".
  explicit OnboardingPage(OnboardingModel& model, QWidget* parent = nullptr, std::function<double()> clock = {},
                          FileDialogs files = FileDialogs());

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildServerPage();
  QWidget* buildProtectionPage();
  QWidget* buildReadyPage(std::function<double()> clock);
  void refresh();
  void paintPrimary();
  // A picture for the QR code: the clipboard's, else one from a file.
  void scanPicture();
  QWidget* textPage(const QString& symbol, const QString& title, const QString& body, const QString& banner = {});

  OnboardingModel& model_;
  FileDialogs files_;
  QStackedWidget* pages_;
  QWidget* dots_;
  QPushButton* main_ = nullptr;
  // First-server page.
  ChoiceCard* freeNodes_;
  QWidget* linkRow_;
  QLineEdit* link_;
  QLabel* importError_;
  QLabel* serversReady_;
  // Ad-blocker page.
  ChoiceCard* adBlock_;
  std::vector<ChoiceCard*> dnsCards_;
  // Ready page.
  ConnectButton* readyButton_;
  QWidget* celebration_;
  QLabel* readyHeadline_;
  QLabel* readyText_;
  QLabel* laterNote_;
};

}  // namespace vindle::app
