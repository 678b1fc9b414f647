// The backend that carries each connection through a Trojan server (TCP or
// TLS, optionally WebSocket): the request (password hash, command, target)
// rides in front of the client's first bytes on the accept road; a dialled
// connection sends it alone and then carries the target's bytes unchanged.
#pragma once

#include <string>

#include "server_transport.h"

namespace vc::alt {

struct TrojanSettings {
  TransportSettings transport;
  std::string password;
};

// The request for a target: nothing for a host the address form cannot hold
// (empty, or a name over 255 bytes).
std::optional<Bytes> trojan_request(const std::string& password, const std::string& host, std::uint16_t port);

class TrojanBackend : public RequestFirstBackend<TransportBackend> {
 public:
  static constexpr std::size_t kConnectionCap = 256;
  TrojanBackend(BackendContext context, TrojanSettings settings);

  std::optional<Error> start() override;

 protected:
  void log_start() override;
  void log_decrypted(const ConnectionInfo& info, std::size_t bytes) override;
  EgressKind upstream_egress() const override;

 private:
  std::unique_ptr<Session> session(const std::string& host, std::uint16_t port, bool request_at_once) override;

  std::string password_;
};

}  // namespace vc::alt
