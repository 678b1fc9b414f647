// The backend that carries each connection through one SOCKS5 server (plain
// TCP or TLS), with optional username/password. Accept and dial roads.
#pragma once

#include "login_proxy_backend.h"

namespace vc::alt {

using Socks5Settings = LoginProxyBackend::Settings;

class Socks5Backend final : public LoginProxyBackend {
 public:
  static constexpr std::size_t kConnectionCap = 256;
  Socks5Backend(BackendContext context, Socks5Settings settings);

 protected:
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;
  EgressKind upstream_egress() const override;
  void log_upstream_road(const std::optional<Error>& error) override;
};

}  // namespace vc::alt
