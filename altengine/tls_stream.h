// A TLS client session (BoringSSL, TLS 1.2 or 1.3) over another ByteStream:
// records go through memory buffers to and from the stream below, so the
// session runs on the connection's strand without a socket of its own. The
// certificate policy is the native engine's (system trust store or
// SSL_CERT_FILE, the name held to the server name) unless allow_insecure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "byte_stream.h"

namespace vc::alt {

struct TlsSettings {
  std::string server_name;  // SNI (not sent for an IP literal) and the name verified
  bool allow_insecure = false;
};

// Runs the handshake over inner; done gets the session as a ByteStream or an
// error (domain "TLS", the reason as text). done runs on inner's executor.
void tls_connect(ByteStreamPtr inner, const TlsSettings& settings,
                 std::function<void(std::optional<Error>, ByteStreamPtr)> done);

}  // namespace vc::alt
