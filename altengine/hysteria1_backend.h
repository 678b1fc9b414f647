// The backend that carries each accepted connection to a Hysteria 1 server
// over QUIC (ALPN "hysteria"): one QUIC connection and one bidirectional
// stream per flow, opened by this system's handshake text (secret LF
// host:port LF, quic_commands.h); no answer is read, the flow's bytes
// follow at once.
#pragma once

#include <string>

#include "quic_server_backend.h"

namespace vc::alt {

struct Hysteria1Settings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::string auth;
  std::string ca_file;  // trust instead of the system's (tests)
  bool allow_insecure = false;
};

class Hysteria1Backend final : public QuicServerBackend {
 public:
  Hysteria1Backend(BackendContext context, Hysteria1Settings settings);

  // Refuses a secret holding CR, LF or NUL (domain "Hysteria", code 1,
  // "Invalid auth").
  std::optional<Error> start() override;

 protected:
  void log_start() override;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;

 private:
  Hysteria1Settings settings_;
};

}  // namespace vc::alt
