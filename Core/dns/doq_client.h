#pragma once

// DNS over QUIC (RFC 9250) to one server: a new QUIC connection (ALPN "doq")
// per query, the message framed by its 2-byte length on one bidirectional
// stream, identifier 0 on the wire. An answer shorter than it announced is no
// answer.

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

// Lookups (identifier 0, "DoQ timeout") and probe (the QUIC handshake) come
// from FramedQueryClient.
class DoQClient final : public FramedQueryClient {
 public:
  DoQClient(asio::io_context& io, HostPort server, UpstreamOptions options = {});

  const HostPort& server() const { return server_; }
  // The name the certificate must carry; the host unless a caller names another one.
  void setServerName(std::string name) { serverName_ = std::move(name); }
  // The ALPN offered ("doq"); tests offer others.
  void setALPN(std::string alpn) { alpn_ = std::move(alpn); }

  // The caller's message (12 to 65535 bytes) with identifier 0 on the wire; the
  // answer with the caller's identifier put back, an empty answer for a frame
  // of length 0, or nothing (failure, short body, `timeout`).
  void forwardQuery(const Bytes& query, std::chrono::milliseconds timeout,
                    std::function<void(std::optional<Bytes>)> completion);

 private:
  void exchange(Bytes message, std::chrono::milliseconds timeout, bool handshakeOnly,
                std::function<void(Result<Bytes>)> completion) override;

  HostPort server_;
  std::string serverName_;
  std::string alpn_ = "doq";
  UpstreamOptions options_;
};

inline DnsError doqTimeoutError() { return {"DoQClient", -1, "DoQ timeout"}; }
inline DnsError doqShortAnswerError() { return {"DoQClient", 2, "DoQ answer ended early"}; }

}  // namespace vindle::dns
