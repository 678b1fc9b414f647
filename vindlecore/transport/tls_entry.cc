// TLS as an outbound's security layer.
#include "transport/security_registry.h"
#include "transport/tls.h"

namespace vc {
namespace {

// It closes the socket when the stack closes.
vc_stream_t* tls_over(const vc_outbound_t* o, int fd, const char* alpn, const TransportParts& parts) {
  uint8_t ech[1024];
  size_t ech_len = parts.ech_config != nullptr ? parts.ech_config(parts.owner, o, ech, sizeof ech) : 0;
  if (alpn == nullptr && !o->alpn.empty()) alpn = o->alpn.c_str();
  vc_stream_t* tls = vc_tls_new_in(parts.tls_contexts, fd, o->server_name.c_str(), alpn, o->allow_insecure, 0,
                                   !o->fingerprint.empty() ? o->fingerprint.c_str() : nullptr,
                                   !o->spki_pin.empty() ? o->spki_pin.c_str() : nullptr, ech_len > 0 ? ech : nullptr,
                                   ech_len);
  if (tls == nullptr) return nullptr;
  vc_tls_own_fd(tls);
  if (!o->client_cert.empty())
    vc_tls_set_client_cert(tls, o->client_cert.c_str(),
                           !o->client_cert_password.empty() ? o->client_cert_password.c_str() : nullptr);
  // Without an SNI (or with a peer name that names nothing) the certificate
  // is held to the server's own host: never to no name.
  if (!vc_tls_name_is_off(o->peer_name.c_str())) vc_tls_set_peer_name(tls, o->peer_name.c_str());
  else if (vc_tls_name_is_off(o->server_name.c_str()) && !o->allow_insecure) vc_tls_set_peer_name(tls, o->server.c_str());
  if (!o->cert_sha256.empty()) vc_tls_set_cert_sha256(tls, o->cert_sha256.c_str());
  return tls;
}

}  // namespace

extern const SecurityEntry kTlsEntry = {.id = VC_SECURITY_TLS, .name = "TLS", .over_socket = &tls_over};

}  // namespace vc
