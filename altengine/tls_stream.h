// TLS to a proxy server over any ByteStream (BoringSSL over memory BIOs):
// the server's chain is verified against the trust store (SSL_CERT_FILE when
// set, else the system bundle) and its name against the certificate, with
// SNI for names; there is no unverified fallback: only a server configured
// with allowInsecure (a per-server opt-in the backend warns about at start)
// skips verification. TlsUpstream connects
// through another Upstream and hands out the stream once the handshake is
// done. Errors carry domain "TLS".
#pragma once

#include <memory>
#include <string>

#include "byte_stream.h"
#include "upstream.h"

namespace vc::alt {

struct TlsOptions {
  // Accepts any certificate (SNI is still sent for a name).
  bool allow_insecure = false;
  // The server's TCP end without close_notify ends the stream instead of
  // failing it: proxy servers close that way, and the protocol inside keeps
  // its own ends.
  bool eof_ends_stream = false;
};

// Runs the client handshake on `inner` for server_name; done runs once, on
// inner's executor, with the TLS stream or the error.
void start_tls(ByteStreamPtr inner, const std::string& server_name, ConnectDone done, TlsOptions options = {});

class TlsUpstream final : public Upstream {
 public:
  // Verifies every server against server_name (the proxy's address).
  TlsUpstream(Upstream& inner, std::string server_name) : inner_(inner), server_name_(std::move(server_name)) {}
  void connect(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port, ConnectDone done,
               std::function<void()>& cancel) override;

 private:
  Upstream& inner_;
  std::string server_name_;
};

}  // namespace vc::alt
