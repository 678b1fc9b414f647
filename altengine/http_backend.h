// The backend that carries each connection through one HTTP proxy with
// CONNECT (plain TCP or TLS), with optional Basic proxy authentication.
#pragma once

#include <optional>
#include <string>

#include "backend.h"
#include "tls_stream.h"

namespace vc::alt {

struct HttpSettings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // TLS to the server, verified against the trust store and the server address.
  bool use_tls = false;
};

class HttpBackend final : public ServerBackend {
 public:
  HttpBackend(BackendContext context, HttpSettings settings);


 protected:
  Upstream& connector() override;
  void log_start() override;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;

 private:
  HttpSettings settings_;
  std::unique_ptr<TlsUpstream> tls_;  // with use_tls
};

}  // namespace vc::alt
