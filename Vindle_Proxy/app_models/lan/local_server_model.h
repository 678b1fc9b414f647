#pragma once

// The screens of the local-network servers: Wi-Fi upload (a browser on
// another device uploads a profile with the code shown here), the certificate
// server (another device downloads the interception root) and the log export
// (a browser downloads the log and the servers without their secrets). Each
// opening of a screen gets its own server; it runs from "Start Server" until
// "Stop Server", until the screen closes, or until ten minutes pass without a
// request.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vindle::app {

enum class LocalShare { wifiUpload, certificate, logExport };

// One server as a screen runs it. Changes the server makes on its own (a new
// code, a stop after idling) reach the handler on the main thread.
class LocalServerControl {
 public:
  enum class StartError { none, portInUse, permissionDenied, failed };
  virtual ~LocalServerControl() = default;
  // `port` for the upload server; the others listen on their fixed ports.
  virtual StartError start(std::optional<int> port) = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  virtual QString url() const = 0;
  virtual QString code() const = 0;  // the upload code; empty otherwise
  virtual void setChangeHandler(std::function<void()> handler) = 0;
};

// Makes the control of a new screen's server.
using LocalServerFactory = std::function<std::unique_ptr<LocalServerControl>(LocalShare)>;

class LocalServerModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultUploadPort = 8080;

  LocalServerModel(LocalShare kind, std::unique_ptr<LocalServerControl> control, QObject* parent = nullptr);
  ~LocalServerModel() override;

  LocalShare kind() const { return kind_; }
  QString title() const;
  bool running() const { return running_; }
  QString statusTitle() const;
  // The address and the code show only while the server runs and has an
  // address.
  bool addressShown() const { return running_ && !url_.isEmpty(); }
  QString addressCaption() const;
  QString url() const { return url_; }
  bool codeShown() const { return addressShown() && kind_ == LocalShare::wifiUpload; }
  QString code() const { return code_; }
  QString warning() const;
  QString buttonTitle() const;
  // The port field: the upload screen's only, editable while stopped.
  bool portShown() const { return kind_ == LocalShare::wifiUpload; }
  bool portEditable() const { return portShown() && !running_; }
  QString portText() const { return portText_; }
  void setPortText(const QString& text);
  QString footer() const;
  // A line under the status after the server stopped by itself.
  QString notice() const { return notice_; }
  std::optional<QString> errorMessage() const { return error_; }
  void dismissError();

  // The start and stop button.
  void toggle();
  // The screen goes away: its server stops.
  void close();

 signals:
  void changed();

 private:
  void onServerChanged();
  void refresh();

  LocalShare kind_;
  std::unique_ptr<LocalServerControl> control_;
  bool running_ = false;
  QString url_;
  QString code_;
  QString portText_ = QString::number(kDefaultUploadPort);
  QString notice_;
  std::optional<QString> error_;
};

}  // namespace vindle::app
