#pragma once

// When to ask whether the user enjoys the program (the policy's counters in
// the shared settings store decide), and the two prompts that follow: a
// satisfied user is led to the project's page, an unsatisfied one to the
// feedback address.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "app_models/shell/services.h"

namespace vindle::app {

// The stored counters' rules (successful connections, earlier prompts,
// 45 days between them, never again once rated).
class ReviewPolicy {
 public:
  virtual ~ReviewPolicy() = default;
  virtual bool shouldPrompt() = 0;
  virtual void recordPrompt() = 0;
  virtual void markRated() = 0;
};

class ReviewPromptCoordinator final : public QObject, public ReviewPrompts {
  Q_OBJECT
 public:
  // `open`: hands a URL to the desktop (the project page, the mail link).
  ReviewPromptCoordinator(ReviewPolicy& policy, std::function<void(const QString&)> open, QString projectPage,
                          QString feedbackMail, QObject* parent = nullptr);

  bool showEnjoymentPrompt() const { return enjoyment_; }
  bool showFeedbackPrompt() const { return feedback_; }
  void evaluatePrompt() override;

  // Titles, messages and buttons (the feedback prompt's last button cancels;
  // the enjoyment prompt has no cancel button: neither answer is a dismissal).
  static QString enjoymentTitle() { return QStringLiteral("Enjoying Vindle Proxy?"); }
  static QString enjoymentMessage() { return QStringLiteral("We'd love to hear how it's going."); }
  static QStringList enjoymentButtons() { return {tr("Not really"), tr("Yes, I love it!")}; }
  static QString feedbackTitle() { return tr("Help us improve"); }
  static QString feedbackMessage() {
    return tr("Sorry it's not perfect yet \u2014 tell us what we can do better and we'll fix it.");
  }
  static QStringList feedbackButtons() { return {tr("Send Feedback"), tr("Not now")}; }
  // `button`: the index of the one chosen, or -1 when the prompt went away
  // unanswered (the program quit under it): that neither rates nor asks more.
  void chooseEnjoyment(int button);
  void chooseFeedback(int button);

 signals:
  void changed();

 private:
  ReviewPolicy& policy_;
  std::function<void(const QString&)> open_;
  QString projectPage_;
  QString feedbackMail_;
  bool enjoyment_ = false;
  bool feedback_ = false;
};

}  // namespace vindle::app
