// ShadowTLS as an outbound's security layer: a cover server's handshake on
// the plain socket, in place of the outbound's TLS.
#include "transport/security_registry.h"
#include "transport/shadowtls.h"

namespace vc {
namespace {

vc_stream_t* shadowtls_over(const vc_outbound_t* o, vc_stream_t* inner) {
  // The cover's name: the ShadowTLS one, else the TLS name, the host, the server.
  const char* name = !o->shadowtls_sni.empty() ? o->shadowtls_sni.c_str()
                     : !o->server_name.empty() ? o->server_name.c_str()
                     : !o->host.empty()        ? o->host.c_str()
                                               : o->server.c_str();
  vc_stream_t* st = vc_shadowtls_new(inner, name, o->shadowtls_password.c_str(), o->shadowtls_version);
  if (st == nullptr) inner->close(inner);
  return st;
}

}  // namespace

extern const SecurityEntry kShadowTlsEntry = {.id = -1, .name = "ShadowTLS", .over_plain = &shadowtls_over};

}  // namespace vc
