#pragma once

// A small HTTP/1.1 client over TLS that always connects to one host and port
// while presenting a given server name in TLS and in the Host header: DoH to a
// resolver reached by its address but verified by its name. Keep-alive
// connections are reused, at most four parked; each exchange has a 10-second
// deadline; a request that fails on a reused connection before any answer
// byte is retried once on a fresh one. Run the io_context on one thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dns/dns_socket.h"
#include "dns/pinned_http_response.h"

namespace vindle::dns {

enum class PinnedHTTPSError { timeout, closedBeforeResponse, malformedResponse };
const char* pinnedHTTPSErrorText(PinnedHTTPSError error);
DnsError pinnedError(PinnedHTTPSError error);

struct PinnedRequest {
  std::string method = "GET";
  std::string target = "/";  // percent-encoded path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

struct PinnedResponse {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::vector<std::uint8_t> body;
};

class PinnedHTTPSTransport : public std::enable_shared_from_this<PinnedHTTPSTransport> {
 public:
  static constexpr std::size_t kMaxIdle = 4;
  static constexpr std::size_t kMaxResponseBytes = 128 * 1024;

  using Completion = std::function<void(Result<PinnedResponse>)>;

  // Nothing when the trust store cannot be loaded.
  static std::shared_ptr<PinnedHTTPSTransport> make(asio::io_context& io, std::string connectHost, std::uint16_t port,
                                                    std::string serverName, UpstreamOptions options = {},
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                                    std::string* why = nullptr);
  ~PinnedHTTPSTransport();

  void send(PinnedRequest request, Completion completion);
  // Opens one TLS connection and reports whether it came up within `limit`.
  void probe(std::chrono::milliseconds limit, std::function<void(bool)> completion);

  // "name", "[v6]" and ":port" unless 443.
  static std::string hostHeader(const std::string& serverName, std::uint16_t port);
  static std::vector<std::uint8_t> requestBytes(const PinnedRequest& request, const std::string& hostHeader);

  std::size_t idleCount() const { return idle_.size(); }
  // Connections opened so far (tests watch reuse with it).
  std::size_t connectionsOpened() const { return opened_; }

 private:
  struct Attempt;
  PinnedHTTPSTransport(asio::io_context& io, std::string connectHost, std::uint16_t port, std::string serverName,
                       UpstreamOptions options, std::chrono::milliseconds timeout,
                       std::shared_ptr<asio::ssl::context> tls);
  void start(std::shared_ptr<Attempt> attempt);
  void connect(std::shared_ptr<Attempt> attempt);
  void transmit(std::shared_ptr<Attempt> attempt);
  void receive(std::shared_ptr<Attempt> attempt);
  void fail(std::shared_ptr<Attempt> attempt, DnsError error, bool retryable);
  void park(std::unique_ptr<TlsStream> stream);

  asio::io_context& io_;
  std::string connectHost_;
  std::uint16_t port_;
  std::string serverName_;
  UpstreamOptions options_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::deque<std::unique_ptr<TlsStream>> idle_;
  std::size_t opened_ = 0;
};

}  // namespace vindle::dns
