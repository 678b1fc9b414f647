// REALITY as an outbound's security layer.
#include <string.h>

#include "transport/reality.h"
#include "transport/security_registry.h"

namespace vc {
namespace {

// It offers h2 and http/1.1 whatever the transport.
vc_stream_t* reality_over(const vc_outbound_t* o, int fd, const char*, const TransportParts& parts) {
  vc_sock_io_t* io = parts.socket_io != nullptr ? parts.socket_io(fd) : nullptr;
  if (io == nullptr) return nullptr;
  const char* name = !o->server_name.empty() ? o->server_name.c_str() : nullptr;
  static const char* const kAlpn[] = {"h2", "http/1.1"};
  vc_reality_tls_options_t tls{name, kAlpn, 2};
  vc_reality_options_t r{};
  r.server_name = name;
  memcpy(r.public_key, o->reality_public_key, 32);
  r.short_id = o->reality_short_id;
  r.short_id_len = 8;
  r.fingerprint = vc_reality_fingerprint_index(o->fingerprint.c_str());
  r.diagnostics_left = parts.reality_diagnostics;
  vc_stream_t* s = vc_reality_new(io, &tls, &r);
  if (s == nullptr) {
    io->fd = -1;
    io->close(io);
  }
  return s;
}

}  // namespace

extern const SecurityEntry kRealityEntry = {.id = VC_SECURITY_REALITY, .name = "REALITY", .over_socket = &reality_over};

}  // namespace vc
