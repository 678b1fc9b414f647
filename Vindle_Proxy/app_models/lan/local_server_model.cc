#include "app_models/lan/local_server_model.h"

#include "app_models/shell/assign_changed.h"
#include "support/named_value.h"

namespace vindle::app {

LocalServerModel::LocalServerModel(LocalShare kind, std::unique_ptr<LocalServerControl> control, QObject* parent)
    : QObject(parent), kind_(kind), control_(std::move(control)) {
  control_->setChangeHandler([this] { onServerChanged(); });
}

LocalServerModel::~LocalServerModel() {
  control_->setChangeHandler({});
  control_->stop();
}

namespace {

struct ShareText {
  LocalShare kind;
  const char* title;
  const char* running;
  const char* stopped;
  const char* warning;
};

constexpr ShareText kShareTexts[] = {
    {LocalShare::wifiUpload, QT_TR_NOOP("Wi-Fi Upload"), QT_TR_NOOP("Wi-Fi Upload Enabled"),
     QT_TR_NOOP("Wi-Fi Upload Disabled"),
     QT_TR_NOOP("A new code is generated each time you start the server and after every upload. Don't share it "
                "\u2014 anyone who has it can change where your traffic goes.")},
    {LocalShare::certificate, QT_TR_NOOP("Certificate Server"), QT_TR_NOOP("Certificate Server Running"),
     QT_TR_NOOP("Certificate Server Stopped"),
     QT_TR_NOOP("Only the public root certificate is offered, never its key. Trust it only on devices you own.")},
    {LocalShare::logExport, QT_TR_NOOP("Log Export"), QT_TR_NOOP("Log Export Running"),
     QT_TR_NOOP("Log Export Stopped"),
     QT_TR_NOOP("The address carries a secret token: anyone who has it can download the log and the server list "
                "while the server runs. Passwords, keys and tokens stay on this computer.")},
};

// An unknown kind has no texts (tr of none is an empty string).
const ShareText& shareText(LocalShare kind) {
  static constexpr ShareText kNone{};
  return rowWith(kShareTexts, &ShareText::kind, kind, kNone);
}

}  // namespace

QString LocalServerModel::title() const { return tr(shareText(kind_).title); }

QString LocalServerModel::statusTitle() const {
  const ShareText& texts = shareText(kind_);
  return tr(running_ ? texts.running : texts.stopped);
}

QString LocalServerModel::addressCaption() const {
  return tr("Open this address in a browser on another device of your network:");
}

QString LocalServerModel::warning() const { return tr(shareText(kind_).warning); }

QString LocalServerModel::buttonTitle() const { return running_ ? tr("Stop Server") : tr("Start Server"); }

QString LocalServerModel::footer() const {
  if (kind_ == LocalShare::wifiUpload) {
    return tr("Keep this screen open while uploading. The server stops when you leave this screen, and after 10 "
              "minutes without a request.");
  }
  return tr("The server stops when you close this screen, and after 10 minutes without a request.");
}

void LocalServerModel::setPortText(const QString& text) {
  if (!portEditable() || text == portText_) return;
  portText_ = text;
  emit changed();
}

void LocalServerModel::dismissError() {
  if (resetChanged(error_)) emit changed();
}

void LocalServerModel::toggle() {
  notice_.clear();
  if (control_->running()) {
    control_->stop();
    refresh();
    return;
  }
  std::optional<int> port;
  if (kind_ == LocalShare::wifiUpload) {
    bool ok = false;
    int value = portText_.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 65535) {
      error_ = tr("Enter a port between 1 and 65535.");
      emit changed();
      return;
    }
    port = value;
  }
  QString shownPort = port ? QString::number(*port) : QString();
  switch (control_->start(port)) {
    case LocalServerControl::StartError::none:
      break;
    case LocalServerControl::StartError::portInUse:
      error_ = port ? tr("Port %1 is already in use. Choose another port.").arg(shownPort)
                    : tr("The server's port is already in use by another program.");
      break;
    case LocalServerControl::StartError::permissionDenied:
      error_ = tr("Vindle Proxy may not listen on this port.");
      break;
    case LocalServerControl::StartError::failed:
      error_ = tr("The server could not start.");
      break;
  }
  refresh();
}

void LocalServerModel::close() {
  control_->stop();
  notice_.clear();
  refresh();
}

void LocalServerModel::onServerChanged() {
  if (running_ && !control_->running()) notice_ = tr("The server stopped after 10 minutes without a request.");
  refresh();
}

void LocalServerModel::refresh() {
  running_ = control_->running();
  url_ = running_ ? control_->url() : QString();
  code_ = running_ ? control_->code() : QString();
  emit changed();
}

}  // namespace vindle::app
