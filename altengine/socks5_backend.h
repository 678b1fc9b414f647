// The backend that carries each connection through one SOCKS5 server (plain
// TCP or TLS), with optional username/password. Accept and dial roads.
#pragma once

#include <optional>
#include <string>

#include "backend.h"
#include "tls_stream.h"

namespace vc::alt {

struct Socks5Settings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // TLS to the server, verified against the trust store and the server address.
  bool use_tls = false;
};

class Socks5Backend final : public ServerBackend {
 public:
  static constexpr std::size_t kConnectionCap = 256;
  Socks5Backend(BackendContext context, Socks5Settings settings);


 protected:
  Upstream& connector() override;
  void log_start() override;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;
  EgressKind upstream_egress() const override;
  void log_upstream_road(const std::optional<Error>& error) override;

 private:
  Socks5Settings settings_;
  std::unique_ptr<TlsUpstream> tls_;  // with use_tls
};

}  // namespace vc::alt
