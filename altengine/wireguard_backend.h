// The backend that carries every accepted connection through one WireGuard
// session to one peer: the native engine's WireGuard device (its Noise
// handshake, replay window, rekey and reject limits, and a user-space
// TCP/IP stack inside the tunnel) on a UDP socket, driven on a strand of its
// own; each flow is a TCP connection of that inner stack to the flow's
// destination, so the peer sees ordinary TCP/IP packets from the
// interface's address.
//
// Keys are checked at start: a private key that is not base64 of 32 bytes
// fails with code 2 "Invalid private key", a peer key with code 3 "Invalid
// peer public key" (domain "WireGuard").
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend.h"

namespace vc::alt {

struct WireGuardSettings {
  std::string private_key;      // base64
  std::string peer_public_key;  // base64
  std::optional<std::string> preshared_key;
  std::string endpoint_host;  // address of the peer (numeric)
  std::uint16_t endpoint_port = 0;
  std::string address;  // the interface's address, "10.0.0.2/32"
  std::uint16_t mtu = 1420;
  std::uint16_t keepalive = 25;
  // The network namespace (/run/netns/<name>) to open the UDP socket in;
  // empty: this process's (tests reach a peer inside a namespace).
  std::string socket_netns;
};

class WireGuardBackend final : public DialingBackend {
 public:
  WireGuardBackend(BackendContext context, WireGuardSettings settings);
  ~WireGuardBackend() override;

  std::optional<Error> start() override;
  // A stream to host:port through the backend, every exchange done.
  void dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               DialDone done) override;
  void stop() override;

 protected:
  Upstream& connector() override;
  void log_start() override;
  Endpoint upstream_endpoint(const ConnectionInfo& info) const override;
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override;
  void fill_record(const ConnectionInfo& info, ConnectionRecord& record) const override;

 private:
  class Device;
  WireGuardSettings settings_;
  std::shared_ptr<Device> device_;
};

}  // namespace vc::alt
