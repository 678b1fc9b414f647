// The backend that carries every accepted connection over one shared QUIC
// connection (ALPN "h3") to a Hysteria 2 server: the connection opens its
// HTTP/3 control stream (a unidirectional stream with an empty SETTINGS
// frame) and then each flow takes a bidirectional stream, sends the CONNECT
// request (h3_connect.h) and, once the answer is 200, carries raw bytes.
//
// Flows that arrive before the control step is done wait, in order, at most
// connect_timeout; stop fails them. A failed connection is made again after
// a pause that doubles up to 30 s; a CONNECT left unanswered fails after
// connect_timeout with code -3 "CONNECT timed out".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "backend.h"

namespace vc::alt {

struct Hysteria2Settings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::string auth;
  std::optional<std::string> sni;
  std::string ca_file;  // trust instead of the system's (tests)
  bool allow_insecure = false;
  std::chrono::milliseconds connect_timeout{30000};
};

class Hysteria2Backend final : public ServerBackend {
 public:
  Hysteria2Backend(BackendContext context, Hysteria2Settings settings);
  ~Hysteria2Backend() override;

  // Refuses a password holding CR, LF or NUL (code 1, "Invalid password").
  std::optional<Error> start() override;
  void stop() override;

 protected:
  Upstream& connector() override;
  void log_start() override;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;

 private:
  class Group;
  Hysteria2Settings settings_;
  std::shared_ptr<Group> group_;
};

}  // namespace vc::alt
