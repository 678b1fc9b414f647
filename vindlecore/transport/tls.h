// TLS client layer: one TLS 1.2/1.3 client session run by BoringSSL directly
// on a connected socket, offered as a stream layer. The handshake advances
// inside read, write and flush without blocking; `handshake` blocks (probe
// threads only).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stream/stream.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
namespace vc::tls {
class Contexts;
}
// The client contexts sessions share (transport/tls_contexts.h).
typedef vc::tls::Contexts vc_tls_contexts_t;

extern "C" {
// A session in the given shared contexts; with null contexts (and in the
// forms without them) the session builds a context of its own.
vc_stream_t* vc_tls_new_in(vc_tls_contexts_t* contexts, int fd, const char* server_name, const char* alpn,
                           int allow_insecure, int reality, const char* fingerprint, const char* spki_pin,
                           const uint8_t* ech_config, size_t ech_len);
vc_stream_t* vc_tls_new(int fd, const char* server_name, const char* alpn, int allow_insecure, int reality,
                        const char* fingerprint, const char* spki_pin, const uint8_t* ech_config, size_t ech_len);
// A TLS session over another layer (a proxy chain's stream). Takes the inner
// layer only on success; closing the TLS layer closes it.
vc_stream_t* vc_tls_new_over_in(vc_tls_contexts_t* contexts, vc_stream_t* inner, const char* server_name,
                                const char* alpn, int allow_insecure);
vc_stream_t* vc_tls_new_over(vc_stream_t* inner, const char* server_name, const char* alpn, int allow_insecure);
vc_stream_t* vc_tls_new_basic(int fd, const char* server_name, const char* alpn, int allow_insecure, int reality);
vc_stream_t* vc_tls_new_sni(int fd, const char* server_name);

int vc_tls_set_client_cert(vc_stream_t* s, const char* credential, const char* passphrase);
int vc_tls_set_peer_name(vc_stream_t* s, const char* name);
int vc_tls_set_cert_sha256(vc_stream_t* s, const char* fingerprint);
// The layer closes its socket when it is closed (sockets the chain builder dialled).
int vc_tls_own_fd(vc_stream_t* s);

int vc_tls_get_fd(const vc_stream_t* s);
int vc_tls_pending(const vc_stream_t* s);
// Each read returns the data of one record at most, so that the socket is
// read no further than the records the caller consumed.
int vc_tls_set_record_reads(vc_stream_t* s);
// Each write leaves in records of its own: a write of at most 16 KiB is
// exactly one record, however the socket backs up (peers that frame by
// record). Bytes queued before count as one write.
int vc_tls_set_record_writes(vc_stream_t* s);
const char* vc_tls_get_alpn(const vc_stream_t* s);

// True for a missing or empty name and for "off", "none" and "nosni" (any
// case): the spellings of "send no SNI". None of them turns verification off.
int vc_tls_name_is_off(const char* name);
void vc_tls_configure_verify(SSL_CTX* ctx, int allow_insecure);
void vc_tls_bind_peer_name(SSL* ssl, const char* peer_name, const char* server_name, int allow_insecure);
// A client context as the TLS layer uses (TLS 1.2 and later, the system
// trust store or SSL_CERT_FILE, the verification of vc_tls_configure_verify)
// with the given ALPN text, made for the caller alone; a new reference the
// caller frees.
SSL_CTX* vc_tls_client_context(const char* alpn, int allow_insecure);
}

namespace vc::tls {
// Loads a client certificate into `ssl`: PEM text (the leaf, then its chain,
// and the private key, optionally encrypted with `passphrase`) or a PKCS#12
// bundle in base64. 0 when the key matches the leaf, else -1.
int apply_client_cert(SSL* ssl, const char* credential, const char* passphrase);
// Encodes a comma-separated ALPN text as the wire list (length-prefixed entries).
size_t encode_alpn(const char* text, uint8_t out[256]);
// Parses a certificate pin text into 32 bytes; false when malformed.
bool parse_cert_sha256(const char* text, uint8_t out[32]);
// The signature algorithms and TLS 1.2 ciphers a fingerprint profile offers
// (empty for no profile); exposed for tests.
struct Profile {
  const char* groups = nullptr;
  const char* ciphers = nullptr;
  const uint16_t* sigalgs = nullptr;
  size_t sigalg_count = 0;
  bool grease = false;
  const char* row = "none";  // "firefox", "safari", "chrome"
};
Profile profile_for(const char* fingerprint);
}  // namespace vc::tls

extern "C" {
// Decodes a base64 ECHConfigList (at most 1024 bytes); 0 when the text is not one.
size_t vc_tls_decode_ech(const char* text, uint8_t out[1024]);
}
