#include "app/platform/question_box.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>

#include <vector>

#include "app/shell/rows.h"

namespace vindle::app {

namespace {

// Lets a question without a cancel button close unanswered: QMessageBox
// refuses to close without an escape button, and so refuses the program's
// quit too (quitting closes every window first).
class ClosesUnanswered final : public QObject {
 public:
  explicit ClosesUnanswered(QDialog* box) : QObject(box), box_(box) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != box_ || event->type() != QEvent::Close) return false;
    box_->reject();
    return true;  // the close stays accepted
  }

 private:
  QDialog* box_;
};

}  // namespace

int askQuestion(QWidget* window, const QString& title, const QString& message, const QStringList& buttons,
                int cancel) {
  QMessageBox box(QMessageBox::Question, title, message, QMessageBox::NoButton, window);
  box.setObjectName(QStringLiteral("questionBox"));
  showPlainText(&box);
  std::vector<QAbstractButton*> added;
  for (int i = 0; i < buttons.size(); ++i)
    added.push_back(box.addButton(buttons[i], i == cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  // Without one set, QMessageBox would take a lone button as the way out.
  if (cancel >= 0 && cancel < buttons.size()) {
    box.setEscapeButton(added[static_cast<size_t>(cancel)]);
  } else {
    box.installEventFilter(new ClosesUnanswered(&box));
  }
  box.exec();
  for (size_t i = 0; i < added.size(); ++i) {
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vindle::app
