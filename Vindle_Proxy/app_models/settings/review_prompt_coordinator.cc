#include "app_models/settings/review_prompt_coordinator.h"

#include <QUrl>

namespace vindle::app {

ReviewPromptCoordinator::ReviewPromptCoordinator(ReviewPolicy& policy, std::function<void(const QString&)> open,
                                                 QString projectPage, QString feedbackMail, QObject* parent)
    : QObject(parent),
      policy_(policy),
      open_(std::move(open)),
      projectPage_(std::move(projectPage)),
      feedbackMail_(std::move(feedbackMail)) {}

void ReviewPromptCoordinator::evaluatePrompt() {
  if (enjoyment_ || feedback_) return;
  if (!policy_.shouldPrompt()) return;
  policy_.recordPrompt();  // a raised prompt counts, whatever the answer
  enjoyment_ = true;
  emit changed();
}

void ReviewPromptCoordinator::chooseEnjoyment(int button) {
  enjoyment_ = false;
  if (button == 0) {
    feedback_ = true;  // "Not really": ask what to do better
  } else if (button == 1) {
    policy_.markRated();
    // No store here: the project's page takes the rating's place.
    if (open_ && !projectPage_.isEmpty()) open_(projectPage_);
  }
  emit changed();
}

void ReviewPromptCoordinator::chooseFeedback(int button) {
  feedback_ = false;
  if (button == 0 && open_ && !feedbackMail_.isEmpty()) {
    open_(QStringLiteral("mailto:%1?subject=%2")
              .arg(feedbackMail_, QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Vindle Proxy Feedback")))));
  }
  emit changed();
}

}  // namespace vindle::app
