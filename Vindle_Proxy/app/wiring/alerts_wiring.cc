// Alerts over the window: the review prompts, the clipboard offer and the
// controller's prompts, one at a time, never blocking the event loop for the
// controller's.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/platform/question_box.h"
#include "app/shell/rows.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/shell/prompts_model.h"

namespace vindle::app {

void Program::wireAlerts() {
  QObject::connect(app.reviews.get(), &ReviewPromptCoordinator::changed, &window, [this] {
    QTimer::singleShot(0, &window, [this] {
      if (app.reviews->showEnjoymentPrompt()) {
        app.reviews->chooseEnjoyment(askQuestion(&window, QObject::tr("Enjoying Vindle Proxy?"),
                                                 QObject::tr("We'd love to hear how it's going."),
                                                 ReviewPromptCoordinator::enjoymentButtons(), -1));
      } else if (app.reviews->showFeedbackPrompt()) {
        app.reviews->chooseFeedback(askQuestion(&window, ReviewPromptCoordinator::feedbackTitle(),
                                                ReviewPromptCoordinator::feedbackMessage(),
                                                ReviewPromptCoordinator::feedbackButtons(), 1));
      }
    });
  });
  QObject::connect(app.clipboardImport.get(), &ClipboardImportCoordinator::changed, &window, [this] {
    QTimer::singleShot(0, &window, [this] {
      if (!app.clipboardImport->detected()) return;
      const int chosen = askQuestion(&window, app.clipboardImport->alertTitle(), app.clipboardImport->alertMessage(),
                                     {QObject::tr("Import"), QObject::tr("Not Now")}, 1);
      if (chosen == 0) app.clipboardImport->accept();
      else app.clipboardImport->dismiss();
    });
  });
}

void Program::wirePrompts() {
  prompts = std::make_unique<PromptsModel>(*app.connection);
  auto showPrompt = [this] {
    if (promptBox || prompts->current() == PromptsModel::Prompt::none) return;
    auto* box =
        new QMessageBox(QMessageBox::Information, prompts->title(), prompts->message(), QMessageBox::NoButton, &window);
    box->setObjectName(QStringLiteral("promptBox"));
    showPlainText(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList buttons = prompts->buttons();
    for (int i = 0; i < buttons.size(); ++i) {
      auto role = i + 1 == buttons.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
      QAbstractButton* button = box->addButton(buttons[i], role);
      QObject::connect(button, &QAbstractButton::clicked, prompts.get(),
                       [model = prompts.get(), i] { model->choose(i); });
    }
    promptBox = box;
    box->open();
  };
  QObject::connect(prompts.get(), &PromptsModel::changed, &application,
                   [this, showPrompt] { QTimer::singleShot(0, &application, showPrompt); });
}

}  // namespace vindle::app
