// ShadowTLS as an outbound's security layer: a cover server's handshake on
// the plain socket, in place of the outbound's TLS.
#include "transport/security_registry.h"
#include "transport/shadowtls.h"

namespace vc {
namespace {

vc_stream_t* shadowtls_over(const vc_outbound_t* o, vc_stream_t* inner) {
  // The cover's name: the ShadowTLS one, else the TLS name, the host, the server.
  const char* name = o->shadowtls_sni[0] != '\0'   ? o->shadowtls_sni
                     : o->server_name[0] != '\0' ? o->server_name
                     : o->host[0] != '\0'        ? o->host
                                                 : o->server;
  vc_stream_t* st = vc_shadowtls_new(inner, name, o->shadowtls_password, o->shadowtls_version);
  if (st == nullptr) inner->close(inner);
  return st;
}

}  // namespace

extern const SecurityEntry kShadowTlsEntry = {.id = -1, .name = "ShadowTLS", .over_plain = &shadowtls_over};

}  // namespace vc
