#include "app/profiles/desktop_link_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace vindle::app {

DesktopLinkActions::DesktopLinkActions(ConnectivityTest test, QString program)
    : test_(std::move(test)), program_(std::move(program)) {
  if (program_.isEmpty()) {
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vindleproxy"));
    program_ = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("vindleproxy");
  }
}

void DesktopLinkActions::runConnectivityTest(std::function<void(bool, QString)> done) { test_(std::move(done)); }

void DesktopLinkActions::uninstallHelper(std::function<void(std::optional<QString>)> done) {
  auto* process = new QProcess;
  process->setProcessChannelMode(QProcess::MergedChannels);
  auto finished = std::make_shared<bool>(false);
  auto finish = [process, finished, done = std::move(done)](std::optional<QString> failure) {
    if (*finished) return;
    *finished = true;
    process->deleteLater();
    if (done) done(std::move(failure));
  };
  QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit && code == 0) {
      finish(std::nullopt);
      return;
    }
    // pkexec answers 126 when the person dismissed the prompt, 127 when it
    // was not allowed; the terminal program says why otherwise.
    if (code == 126 || code == 127) {
      finish(QObject::tr("authentication was not given"));
      return;
    }
    const QString said = QString::fromUtf8(process->readAll()).trimmed().left(300);
    finish(said.isEmpty() ? QObject::tr("exit status %1").arg(code) : said);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finish(QStringLiteral("pkexec could not be started"));
  });
  process->start(QStringLiteral("pkexec"), {program_, QStringLiteral("helper"), QStringLiteral("uninstall")});
}

}  // namespace vindle::app
