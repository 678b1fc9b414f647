// The backend that carries each accepted connection to a TUIC server over
// QUIC (ALPN "tuic"): one QUIC connection and one bidirectional stream per
// flow, opened by the authentication command and the CONNECT command, each
// answered with 05 00 before the next step (quic_commands.h); then the
// stream carries the flow's bytes.
#pragma once

#include <memory>
#include <string>

#include "quic_server_backend.h"

namespace vc::alt {

struct TuicSettings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::string uuid;
  std::string password;
  // Trust for the server's certificate: a PEM bundle instead of the
  // system's (tests), or no check.
  std::string ca_file;
  bool allow_insecure = false;
};

class TuicBackend final : public QuicServerBackend {
 public:
  TuicBackend(BackendContext context, TuicSettings settings);

  // Refuses a password holding CR, LF or NUL (code 1, "Invalid password").
  std::optional<Error> start() override;

 protected:
  void log_start() override;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;

 private:
  TuicSettings settings_;
};

}  // namespace vc::alt
