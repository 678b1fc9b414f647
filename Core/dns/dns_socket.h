#pragma once

// Sockets of the resolver clients over Boost.Asio: marked UDP and TCP sockets
// to an upstream, and the TLS context that verifies an upstream's certificate
// chain and name (the IP address SAN for an address literal, which is never
// sent as SNI). Also the completions that read a lookup's answer message.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include "dns/dns_upstream.h"
#include "dns/dns_wireformat.h"

namespace vindle::dns {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using TlsStream = asio::ssl::stream<tcp::socket>;

DnsError networkError(const boost::system::error_code& ec);

// Sets SO_MARK on an open socket when `mark` is not 0.
boost::system::error_code applyMark(int fd, std::uint32_t mark);

// Resolves `host` (a literal resolves at once) and connects a TCP socket
// carrying the mark to the first address that accepts.
void connectTcp(asio::io_context& io, const std::string& host, std::uint16_t port, std::uint32_t mark,
                std::function<void(boost::system::error_code, tcp::socket)> done);

// The same for a connected UDP socket (the kernel then drops datagrams from
// any other address).
void connectUdp(asio::io_context& io, const std::string& host, std::uint16_t port, std::uint32_t mark,
                std::function<void(boost::system::error_code, udp::socket)> done);

// One TLS client context per client: peer verification against the system's
// store or the options' CA file. Nothing when the trust store cannot be loaded.
std::shared_ptr<asio::ssl::context> makeTlsContext(const UpstreamOptions& options, std::string* why);

// Closes the socket under `stream`, when there is one; a failure to close
// changes nothing for the caller.
void closeTls(const std::unique_ptr<TlsStream>& stream);

// Prepares a stream for `serverName`: SNI and host name check for a name, the
// IP SAN check and no SNI for an address literal; `alpn` is one protocol or empty.
bool prepareTls(TlsStream& stream, const std::string& serverName, const std::string& alpn);

// A lookup's completion that hands on the answer's records of `type`
// (addresses as wire::addressRecords reads them), or the lookup's error.
std::function<void(Result<std::vector<std::uint8_t>>)> answerAddresses(
    std::uint16_t type, std::function<void(Result<std::vector<std::string>>)> completion);
// The same with the answer's ECH configuration list (nothing when it has none).
std::function<void(Result<std::vector<std::uint8_t>>)> answerECHConfig(
    std::function<void(Result<std::optional<std::vector<std::uint8_t>>>)> completion);

// What every one-query exchange of a client keeps: its deadline and its
// completion, which hears the first outcome only. `finish` lets the
// exchange's own sockets and timers go (`Derived::release`) before it hands
// the outcome on.
template <class Derived>
struct OneShotExchange : std::enable_shared_from_this<Derived> {
  explicit OneShotExchange(asio::io_context& io) : deadline(io) {}

  void finish(Result<Bytes> outcome) {
    if (finished) return;
    finished = true;
    deadline.cancel();
    static_cast<Derived&>(*this).release();
    completion(std::move(outcome));
  }
  // Past `timeout`, the exchange ends with `error`.
  void arm(std::chrono::milliseconds timeout, DnsError error) {
    deadline.expires_after(timeout);
    deadline.async_wait([self = this->shared_from_this(), error](boost::system::error_code ec) {
      if (!ec) self->finish(Result<Bytes>::failure(error));
    });
  }

  asio::steady_timer deadline;
  bool finished = false;
  std::function<void(Result<Bytes>)> completion;
};

// The lookups of a client that opens a connection of its own for every query
// and frames each message by its 2-byte length (DoT, DoQ). The client supplies
// `exchange`; a lookup's query carries the identifier the client names
// (nothing: 16 random bits).
class FramedQueryClient {
 public:
  using Addresses = std::vector<std::string>;
  static constexpr std::chrono::seconds kLookupDeadline{5};

  virtual ~FramedQueryClient() = default;
  FramedQueryClient(const FramedQueryClient&) = delete;
  FramedQueryClient& operator=(const FramedQueryClient&) = delete;

  // One query of `type`; the answer message, or an error (the client's timeout
  // error after kLookupDeadline).
  void lookup(const std::string& name, std::uint16_t type, std::function<void(Result<Bytes>)> completion);
  void resolve(const std::string& name, std::uint16_t type, std::function<void(Result<Addresses>)> completion);
  void lookupECHConfig(const std::string& name, std::function<void(Result<std::optional<Bytes>>)> completion);
  // Whether the handshake completes within 5 seconds.
  void probe(std::function<void(bool)> completion);

 protected:
  FramedQueryClient(asio::io_context& io, std::optional<std::uint16_t> lookupID) : io_(io), lookupID_(lookupID) {}

  // The message behind its 2-byte length.
  static Bytes framed(const Bytes& message);
  // One connection carrying `message` (framed by the client), or only its
  // handshake; the answer body, empty for a frame of length 0.
  virtual void exchange(Bytes message, std::chrono::milliseconds timeout, bool handshakeOnly,
                        std::function<void(Result<Bytes>)> completion) = 0;

  asio::io_context& io_;

 private:
  std::optional<std::uint16_t> lookupID_;
};

}  // namespace vindle::dns
