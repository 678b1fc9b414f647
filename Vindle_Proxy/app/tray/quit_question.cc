#include "app/tray/quit_question.h"

#include <QMessageBox>
#include <QPushButton>

#include "app_models/tray/quit_guard.h"

namespace vindle::app {

void putQuitQuestions(QuitGuard& guard, QWidget& window) {
  QObject::connect(&guard, &QuitGuard::askRequested, &window, [&guard, &window] {
    auto question = guard.question();
    if (!question) return;
    if (!window.isVisible()) window.showNormal();  // the question needs its window (a close without a tray)
    QMessageBox box(QMessageBox::Question, question->title, question->text, QMessageBox::NoButton, &window);
    box.setObjectName(QStringLiteral("quitQuestion"));
    QPushButton* disconnect = box.addButton(question->disconnectAndQuit, QMessageBox::AcceptRole);
    disconnect->setObjectName(QStringLiteral("quitDisconnect"));
    QPushButton* keep = box.addButton(question->keepRunning, QMessageBox::DestructiveRole);
    keep->setObjectName(QStringLiteral("quitKeepTunnel"));
    QPushButton* cancel = box.addButton(question->cancel, QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("quitCancel"));
    box.setDefaultButton(disconnect);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == disconnect) guard.answer(QuitGuard::Answer::disconnectAndQuit);
    else if (box.clickedButton() == keep) guard.answer(QuitGuard::Answer::keepRunning);
    else guard.answer(QuitGuard::Answer::cancel);
  });
}

}  // namespace vindle::app
