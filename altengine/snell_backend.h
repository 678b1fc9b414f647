// The backend that carries each connection through a Snell server over
// plain TCP. When the server is reached, the sealed request (version,
// command 01, target) goes out alone; the server's stream then opens with
// the status (first byte of its first chunk, 0 accepts). The reply is read
// until that chunk is whole (at most 4 KiB, within 10 seconds); bytes that
// came with it belong to the client. Every flow is admitted (no cap).
#pragma once

#include <string>

#include "backend.h"

namespace vc::alt {

struct SnellSettings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::string psk;
  std::uint8_t version = 1;
};

// The request's plaintext for a target: nothing for a name that is empty or
// over 255 bytes.
std::optional<Bytes> snell_request(std::uint8_t version, const std::string& host, std::uint16_t port);

class SnellBackend : public ServerBackend {
 public:
  static constexpr std::size_t kReplyCap = 4096;
  SnellBackend(BackendContext context, SnellSettings settings);


 protected:
  void log_start() override;
  void log_upstream_failed(const ConnectionInfo&, const Error&) override {}
  void log_encrypt_failed(const ConnectionInfo& info) override;
  void log_decrypt_failed(const ConnectionInfo& info, std::size_t received) override;
  void log_relay_end(const ConnectionInfo&, const std::optional<Error>&) override {}
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;
  EgressKind upstream_egress() const override;

 private:
  SnellSettings settings_;
};

}  // namespace vc::alt
