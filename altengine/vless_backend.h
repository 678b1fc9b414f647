// The backend that carries each connection through a VLESS server (TCP or
// TLS, optionally WebSocket): the request header rides in front of the
// client's first bytes on the accept road (alone, at once, on the dial
// road), and the server's response header is removed before the client
// sees its bytes. No flow (Vision) and no addons.
#pragma once

#include <string>

#include "server_transport.h"

namespace vc::alt {

struct VlessSettings {
  TransportSettings transport;
  std::string uuid;
};

// The request header for a target: nothing for a malformed UUID or a host the
// address form cannot hold (empty, or a name over 255 bytes).
std::optional<Bytes> vless_request(const std::string& uuid, const std::string& host, std::uint16_t port);

class VlessBackend : public RequestFirstBackend<TransportBackend> {
 public:
  static constexpr std::size_t kConnectionCap = 256;
  VlessBackend(BackendContext context, VlessSettings settings);

  // Fails with "Invalid UUID" before anything opens when the user id is not
  // 32 hexadecimal digits (hyphens aside).
  std::optional<Error> start() override;

 protected:
  void log_start() override;
  EgressKind upstream_egress() const override;

 private:
  std::optional<Error> uuid_error() const;
  std::unique_ptr<Session> session(const std::string& host, std::uint16_t port, bool request_at_once) override;
  std::optional<Error> dial_refusal() const override { return uuid_error(); }

  std::string uuid_;
};

}  // namespace vc::alt
