// The backend that carries each connection through one HTTP proxy with
// CONNECT (plain TCP or TLS), with optional Basic proxy authentication.
#pragma once

#include "login_proxy_backend.h"

namespace vc::alt {

using HttpSettings = LoginProxyBackend::Settings;

class HttpBackend final : public LoginProxyBackend {
 public:
  HttpBackend(BackendContext context, HttpSettings settings);

 protected:
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;
};

}  // namespace vc::alt
