// simple-obfs around another backend: the base's server connection gets the
// HTTP or TLS disguise (the native engine's simple-obfs framing) right on
// its TCP connection, below the base protocol and its TLS, on every road
// (accept, dial, upstream). Start, stop and the listener are the base's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server_transport.h"

namespace vc::alt {

enum class ObfsType { http, tls };

// Exactly "http" or "tls" (case-sensitive); nothing for any other text.
std::optional<ObfsType> obfs_type_from(const std::string& text);
const char* obfs_type_text(ObfsType type);

class SimpleObfsBackend : public ProtocolBackend, public ProxyDialer {
 public:
  SimpleObfsBackend(ObfsType type, std::string host, std::shared_ptr<TransportBackend> base, Sinks sinks);

  // Fails before the base starts when the host holds CR, LF or NUL, or is
  // longer than 255 bytes.
  std::optional<Error> start() override;
  void stop() override;
  void dial(const std::string& host, std::uint16_t port, DialDone done) override;
  void dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               DialDone done) override;

  // The upstream road: the base's, under the disguise.
  void relay_upstream(std::shared_ptr<EgressChannel> channel, const std::string& host, std::uint16_t port,
                      std::function<void(std::shared_ptr<EgressHandler>)> attach);

  TransportBackend& base() { return *base_; }

 private:
  std::optional<Error> host_error() const;

  ObfsType type_;
  std::string host_;
  std::shared_ptr<TransportBackend> base_;
  Sinks sinks_;
};

}  // namespace vc::alt
