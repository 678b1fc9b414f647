// A question over the window: Escape and closing choose its cancel button
// when it has one; one without leaves Escape alone and closes unanswered, so
// a question left open never holds up the program's quit.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "app/platform/question_box.h"

namespace {

using namespace vindle::app;

QAbstractButton* buttonReading(QMessageBox* box, const QString& text) {
  for (auto* button : box->buttons())
    if (button->text() == text) return button;
  return nullptr;
}

TEST(QuestionBox, EscapeAndClosingChooseTheCancelButtonOrLeaveItUnanswered) {
  struct Case {
    const char* name;
    int cancel;
    std::function<void(QMessageBox*)> act;
    int answer;
  };
  const Case cases[] = {
      {"a click", -1, [](QMessageBox* box) { buttonReading(box, "Yes")->click(); }, 1},
      {"closed, no cancel button", -1, [](QMessageBox* box) { EXPECT_TRUE(box->close()); }, -1},
      {"closed, a cancel button", 0, [](QMessageBox* box) { EXPECT_TRUE(box->close()); }, 0},
      {"Escape, a cancel button", 1, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, 1},
      {"Escape, no cancel button: still open, then a click", -1,
       [](QMessageBox* box) {
         QTest::keyClick(box, Qt::Key_Escape);
         EXPECT_TRUE(box->isVisible());
         buttonReading(box, "No")->click();
       },
       0},
      // Quitting closes every window first: the box must let it.
      {"all windows closed", -1,
       [](QMessageBox*) {
         QApplication::closeAllWindows();
       },
       -1},
  };
  QWidget window;
  window.show();
  for (const auto& c : cases) {
    bool acted = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr) << c.name;
      acted = true;
      c.act(box);
      // A box the action left open would hold this test: end it as a failure.
      if (box->isVisible()) {
        ADD_FAILURE() << c.name << ": the box is still open";
        box->done(QDialog::Rejected);
      }
    });
    int answer = askQuestion(&window, QStringLiteral("Title"), QStringLiteral("Message"),
                             {QStringLiteral("No"), QStringLiteral("Yes")}, c.cancel);
    EXPECT_TRUE(acted) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
  }
}

}  // namespace
