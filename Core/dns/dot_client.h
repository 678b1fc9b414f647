#pragma once

// DNS over TLS (RFC 7858) to one server: a new TLS connection per query, the
// message framed by its 2-byte length. The server's chain and name (or the IP
// address SAN for an address literal) are verified.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/dns_socket.h"
#include "dns/dns_wireformat.h"

namespace vindle::dns {

// Lookups (random identifier, "DoT timeout") and probe (a TLS connection)
// come from FramedQueryClient.
class DoTClient final : public FramedQueryClient {
 public:
  // Nothing when the trust store cannot be loaded (`why` says so).
  static std::unique_ptr<DoTClient> make(asio::io_context& io, HostPort server, UpstreamOptions options = {},
                                         std::string* why = nullptr);

  const HostPort& server() const { return server_; }
  // The TLS server name; the host unless a caller names another one.
  void setServerName(std::string name) { serverName_ = std::move(name); }

  // The caller's message unchanged (1 to 65535 bytes); the answer, or nothing
  // for every failure and after `timeout`.
  void forwardQuery(const Bytes& query, std::chrono::milliseconds timeout,
                    std::function<void(std::optional<Bytes>)> completion);

 private:
  DoTClient(asio::io_context& io, HostPort server, UpstreamOptions options, std::shared_ptr<asio::ssl::context> tls);
  void exchange(Bytes message, std::chrono::milliseconds timeout, bool handshakeOnly,
                std::function<void(Result<Bytes>)> completion) override;

  HostPort server_;
  std::string serverName_;
  UpstreamOptions options_;
  std::shared_ptr<asio::ssl::context> tls_;
};

inline DnsError dotTimeoutError() { return {"DoTClient", -1, "DoT timeout"}; }

}  // namespace vindle::dns
