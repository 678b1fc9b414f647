#pragma once

// The three local-network servers as their screens (or a verb) run them: the
// Wi-Fi upload server (8080 unless another port is chosen), the certificate
// server (8181) and the log export server (8788). Each runs only between
// start() and stop(), or until ten minutes have passed without a request.
// No Asio here: the listener lives behind LanServer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "lan/answers.h"
#include "lan/lan_server.h"
#include "support/clock.h"

namespace vindle::lan {

enum class ShareKind { wifiUpload, certificate, logExport };

std::uint16_t defaultPort(ShareKind kind);

// Where each server's answers come from.
struct ShareSources {
  UploadImporter import;              // Wi-Fi upload
  CertificateSource certificate;      // certificate server
  std::function<std::string()> log;   // log export
  std::function<std::pair<std::string, std::size_t>()> servers;
};

class ShareServer {
 public:
  // `onChange` runs on the server's thread when the code changed or the
  // server stopped itself. `base` carries the bind address and the timing.
  ShareServer(ShareKind kind, ShareSources sources, std::function<void()> onChange = {}, LanServerOptions base = {},
              const Clock& clock = systemClock());
  ~ShareServer();

  // Makes a new code (upload) or token (export) and listens on `port`, or on
  // the kind's default. Nothing changes when already running.
  std::error_code start(std::optional<std::uint16_t> port = std::nullopt);
  void stop();

  ShareKind kind() const { return kind_; }
  bool running() const;
  // What to open on the other device, with the token of the export server;
  // empty while stopped.
  std::string url() const;
  // The current upload code; empty while stopped and for the other kinds.
  std::string code() const;

 private:
  std::string answer(const RequestReader& request, const std::string& peer);

  ShareKind kind_;
  ShareSources sources_;
  std::function<void()> onChange_;
  LanServerOptions base_;
  const Clock& clock_;
  mutable std::mutex lock_;  // gate_, token_, host_
  std::unique_ptr<UploadGate> gate_;
  std::string token_;
  std::string host_;
  std::unique_ptr<LanServer> server_;
  std::size_t seenChanges_ = 0;  // the server's thread only
};

}  // namespace vindle::lan
