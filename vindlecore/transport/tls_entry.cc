// TLS as an outbound's security layer.
#include "transport/security_registry.h"
#include "transport/tls.h"

namespace vc {
namespace {

// It closes the socket when the stack closes.
vc_stream_t* tls_over(const vc_outbound_t* o, int fd, const char* alpn, const TransportParts& parts) {
  uint8_t ech[1024];
  size_t ech_len = parts.ech_config != nullptr ? parts.ech_config(parts.owner, o, ech, sizeof ech) : 0;
  if (alpn == nullptr && o->alpn[0] != '\0') alpn = o->alpn;
  vc_stream_t* tls = vc_tls_new(fd, o->server_name, alpn, o->allow_insecure, 0,
                                o->fingerprint[0] != '\0' ? o->fingerprint : nullptr,
                                o->spki_pin[0] != '\0' ? o->spki_pin : nullptr, ech_len > 0 ? ech : nullptr, ech_len);
  if (tls == nullptr) return nullptr;
  vc_tls_own_fd(tls);
  if (o->client_cert[0] != '\0')
    vc_tls_set_client_cert(tls, o->client_cert,
                           o->client_cert_password[0] != '\0' ? o->client_cert_password : nullptr);
  // Without an SNI (or with a peer name that names nothing) the certificate
  // is held to the server's own host: never to no name.
  if (!vc_tls_name_is_off(o->peer_name)) vc_tls_set_peer_name(tls, o->peer_name);
  else if (vc_tls_name_is_off(o->server_name) && !o->allow_insecure) vc_tls_set_peer_name(tls, o->server);
  if (o->cert_sha256[0] != '\0') vc_tls_set_cert_sha256(tls, o->cert_sha256);
  return tls;
}

}  // namespace

extern const SecurityEntry kTlsEntry = {.id = VC_SECURITY_TLS, .name = "TLS", .over_socket = &tls_over};

}  // namespace vc
