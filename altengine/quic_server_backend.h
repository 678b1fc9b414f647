// What the backends that open one QUIC connection per flow to one server
// (Hysteria 1, TUIC) share beyond ServerBackend: the QUIC options from the
// server's address, its trust and the protocol's ALPN, and the upstream made
// with them. Each protocol adds its handshake (make_session), its start
// checks and its log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend.h"
#include "quic_link.h"

namespace vc::alt {

struct QuicServer {
  std::string address;
  std::uint16_t port = 0;
  std::string ca_file;  // trust instead of the system's (tests)
  bool allow_insecure = false;
};

class QuicServerBackend : public ServerBackend {
 protected:
  // `alpn` names the protocol; errors of the QUIC link carry `domain`.
  QuicServerBackend(BackendContext context, FrameValues frame, QuicServer server, const char* alpn,
                    const char* domain);
  Upstream& connector() override;
  // The start of a protocol whose handshake carries `secret`: refused when
  // it holds CR, LF or NUL (code 1, `refusal`, in the link's domain).
  std::optional<Error> start_with_secret(const std::string& secret, const char* refusal);

 private:
  const char* domain_;
  QuicStreamUpstream upstream_;
};

}  // namespace vc::alt
