// The part the HTTP CONNECT and SOCKS5 backends share: one proxy server,
// optional credentials, plain TCP or TLS to the server.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend.h"
#include "tls_stream.h"

namespace vc::alt {

class LoginProxyBackend : public ServerBackend {
 public:
  struct Settings {
    std::string server_address;
    std::uint16_t server_port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // TLS to the server, verified against the trust store and the server address.
    bool use_tls = false;
  };

 protected:
  // `protocol` names the backend in its start line ("HTTP", "SOCKS5").
  LoginProxyBackend(BackendContext context, FrameValues frame, Settings settings, std::string protocol);

  const Settings& settings() const { return settings_; }
  // The server connection, under TLS with use_tls.
  Upstream& connector() override;
  void log_start() override;

 private:
  Settings settings_;
  std::string protocol_;
  std::unique_ptr<TlsUpstream> tls_;  // with use_tls
};

}  // namespace vc::alt
