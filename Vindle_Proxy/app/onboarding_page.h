#pragma once

// The first-run onboarding over the main window's content: the pages of the
// model, "Close" on every page, the page dots and the main button.

#include <QWidget>

#include "app_models/onboarding_model.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vindle::app {

class OnboardingPage final : public QWidget {
  Q_OBJECT
 public:
  explicit OnboardingPage(OnboardingModel& model, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  QWidget* textPage(const QString& symbol, const QString& title, const QString& body, const QString& banner = {});

  OnboardingModel& model_;
  QStackedWidget* pages_;
  QLabel* dots_;
  QPushButton* main_;
  // First-server page.
  QPushButton* freeNodes_;
  QWidget* linkRow_;
  QLabel* importError_;
  QLabel* serversReady_;
  // Ad-blocker page.
  QPushButton* adBlock_;
  std::vector<QPushButton*> dnsCards_;
  // Ready page.
  QLabel* readyHeadline_;
  QLabel* readyText_;
  QLabel* laterNote_;
};

}  // namespace vindle::app
