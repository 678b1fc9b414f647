#pragma once

// Plain DNS over UDP to one server, a fresh connected socket per lookup. A
// reply counts only when it carries the query's identifier, the QR bit and the
// same question; anything else is read past until the 5-second deadline, so a
// host that merely sees the query cannot answer it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dns/dns_socket.h"
#include "dns/dns_wireformat.h"

namespace vindle::dns {

class PlainDNSClient {
 public:
  using Addresses = std::vector<std::string>;
  static constexpr std::chrono::seconds kDeadline{5};

  PlainDNSClient(asio::io_context& io, std::string serverIP, std::uint16_t serverPort, UpstreamOptions options = {});

  const std::string& serverIP() const { return serverIP_; }
  std::uint16_t serverPort() const { return serverPort_; }

  // A (1) or AAAA (28) addresses in answer order; IPv6 in the compressed form.
  void resolve(const std::string& host, std::uint16_t type, std::function<void(Result<Addresses>)> completion);
  // The ECH configuration list of the host's HTTPS record (EDNS, 4096 bytes).
  void lookupECHConfig(const std::string& host, std::function<void(Result<std::optional<Bytes>>)> completion);
  // Sends a caller's query unchanged; the matching reply, or nothing.
  void exchange(const Bytes& query, std::function<void(Result<Bytes>)> completion);
  // Whether a socket to the server could be opened and connected.
  void probe(std::function<void(bool)> completion);

  // The addresses of a reply as this client reports them (A dotted, AAAA via inet_ntop).
  static Addresses parseAddresses(ByteView reply, std::uint16_t type);

 private:
  void run(Bytes query, std::size_t maxReply, std::function<void(Result<Bytes>)> completion);

  asio::io_context& io_;
  std::string serverIP_;
  std::uint16_t serverPort_;
  UpstreamOptions options_;
};

inline DnsError plainTimeoutError() { return {"PlainDNSClient", -1, "DNS timeout"}; }

}  // namespace vindle::dns
