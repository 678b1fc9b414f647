// How the stream backends reach their server: TCP, optionally under TLS and
// a WebSocket layer, and optionally with a disguise (simple-obfs) right on
// the TCP connection, below everything else, on every road:
//
//   TCP -> [simple-obfs http|tls] -> [TLS] -> [WebSocket] -> protocol
//
// TLS and WebSocket failures come back as errors of domain "TLS" and
// "WebSocket"; the caller logs them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend.h"

namespace vc::alt {

struct TransportSettings {
  std::string server_address;
  std::uint16_t server_port = 0;
  std::optional<std::string> sni;
  bool use_tls = false;
  bool allow_insecure = false;
  std::optional<std::string> transport;  // "ws" or "websocket" (any case) selects WebSocket
  std::optional<std::string> ws_path;
  std::optional<std::string> ws_host;
};

// The simple-obfs disguise: mode "http" or "tls", the host it shows.
struct Disguise {
  std::string mode;
  std::string host;
};

bool uses_websocket(const TransportSettings& s);
// ws_path with a leading "/" (added when missing), else "/".
std::string websocket_path(const TransportSettings& s);
// The Host field: ws_host when set and not empty, else sni when set and not
// empty, else the server's address (HTTP/1.1 requires the field).
std::string websocket_host(const TransportSettings& s);
// A host and secret may not hold CR, LF or NUL (they would split a request).
bool has_line_break(const std::string& text);

// Builds the layers on a connected TCP stream.
void open_transport(ByteStreamPtr tcp, const TransportSettings& settings, const std::optional<Disguise>& disguise,
                    ConnectDone done);

// A dialing backend whose server connection has these layers; a
// SimpleObfsBackend sets the disguise of its base.
class TransportBackend : public DialingBackend {
 public:
  TransportBackend(BackendContext context, FrameValues values, TransportSettings transport);
  void set_disguise(Disguise disguise) { disguise_ = std::move(disguise); }
  const TransportSettings& transport() const { return transport_; }
  const std::optional<Disguise>& disguise() const { return disguise_; }
  // A stream to host:port through the server, every exchange done; a dial
  // the settings refuse (dial_refusal) ends with that error.
  void dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               DialDone done) override;

 protected:
  void connect_server(boost::asio::any_io_executor executor, const Endpoint& server, ConnectDone done,
                      std::function<void()>& cancel) override;
  Endpoint upstream_endpoint(const ConnectionInfo& info) const override;
  // The record: the address the client addressed, the server, policy "proxy".
  void fill_record(const ConnectionInfo& info, ConnectionRecord& record) const override;
  // The checks every start makes: a server name, WebSocket host or path
  // holding CR, LF or NUL would split a request ("Invalid transport setting").
  // Then the WARN lines for insecure settings (prefix: "Trojan: ").
  std::optional<Error> check_transport(const std::string& prefix, bool secret_in_clear);

 private:
  TransportSettings transport_;
  std::optional<Disguise> disguise_;
};

}  // namespace vc::alt
