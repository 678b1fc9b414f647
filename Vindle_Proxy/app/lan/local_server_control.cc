#include "app/lan/local_server_control.h"

#include <QMetaObject>
#include <QObject>

#include <system_error>

#include "lan/share_server.h"
#include "lan/share_stores.h"

namespace vindle::app {
namespace {

lan::ShareKind shareKind(LocalShare kind) {
  switch (kind) {
    case LocalShare::wifiUpload:
      return lan::ShareKind::wifiUpload;
    case LocalShare::certificate:
      return lan::ShareKind::certificate;
    case LocalShare::logExport:
      return lan::ShareKind::logExport;
  }
  return lan::ShareKind::certificate;
}

class ShareServerControl final : public LocalServerControl {
 public:
  ShareServerControl(LocalShare kind, std::function<void(const QString&)> onUpload)
      : onUpload_(std::move(onUpload)), server_(shareKind(kind), sources(), [this] {
          // The server's thread: the change is taken up on the main thread,
          // and dropped when this control (and its context) went first.
          QMetaObject::invokeMethod(&context_, [this] {
            if (handler_) handler_();
          }, Qt::QueuedConnection);
        }) {}

  ~ShareServerControl() override { server_.stop(); }

  StartError start(std::optional<int> port) override {
    std::optional<std::uint16_t> chosen;
    if (port) {
      if (*port < 1 || *port > 65535) return StartError::failed;
      chosen = static_cast<std::uint16_t>(*port);
    }
    std::error_code ec = server_.start(chosen);
    if (!ec) return StartError::none;
    if (ec == std::errc::address_in_use) return StartError::portInUse;
    if (ec == std::errc::permission_denied) return StartError::permissionDenied;
    return StartError::failed;
  }
  void stop() override { server_.stop(); }
  bool running() const override { return server_.running(); }
  QString url() const override { return QString::fromStdString(server_.url()); }
  QString code() const override { return QString::fromStdString(server_.code()); }
  void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  // The installation's sources; an upload goes to onUpload_ when there is one.
  lan::ShareSources sources() {
    lan::ShareSources installed = lan::installedSources();
    if (onUpload_) {
      installed.import = [this](std::string_view text) {
        QString copy = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        QMetaObject::invokeMethod(&context_, [this, copy] { onUpload_(copy); }, Qt::QueuedConnection);
        return true;
      };
    }
    return installed;
  }

  QObject context_;
  std::function<void()> handler_;
  std::function<void(const QString&)> onUpload_;
  lan::ShareServer server_;  // last: stopped before the rest goes
};

}  // namespace

std::unique_ptr<LocalServerControl> makeLocalServerControl(LocalShare kind,
                                                           std::function<void(const QString&)> onUpload) {
  return std::make_unique<ShareServerControl>(kind, std::move(onUpload));
}

}  // namespace vindle::app
