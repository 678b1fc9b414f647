// REALITY client layer: a TLS 1.3 client session on the connected socket
// whose ClientHello session id carries a sealed authentication record, so
// that the REALITY server recognises the client while the connection looks
// like a browser's to the cover site named by the server name.
//
// The session id is AES-256-GCM over {1, 8, 24, 0, unix time (4, big-endian),
// short id (8)} under HKDF-SHA256(X25519(our share, server key), salt =
// random[0..20), info "REALITY"), nonce random[20..32), additional data the
// whole ClientHello with a zero session id. The server proves itself with an
// Ed25519 leaf whose signature is HMAC-SHA512(auth key, its public key); any
// other certificate fails the handshake (there is no switch to skip this).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stream/socket_layers.h"
#include "stream/stream.h"

extern "C" {

typedef struct vc_reality_tls_options {
  const char* server_name;  // SNI, or null
  const char* const* alpn;  // protocols, or null for "h2" and "http/1.1"
  size_t alpn_count;
} vc_reality_tls_options_t;

typedef struct vc_reality_options {
  const char* server_name;
  uint8_t public_key[32];
  const uint8_t* short_id;
  size_t short_id_len;   // at most 8 used
  uint32_t fingerprint;  // 0 chrome, 1 firefox, 2 safari, 3 ios, 4 edge, 5 random
  // How many more layers log their diagnostic lines, counted down by each
  // layer that does (the owner's first few: probes build layers too); null:
  // none logs them.
  int32_t* diagnostics_left;
} vc_reality_options_t;

// Takes the socket transport only on success.
vc_stream_t* vc_reality_new(vc_sock_io_t* io, const vc_reality_tls_options_t* tls, const vc_reality_options_t* reality);
// The socket descriptor; -1 for another record.
int vc_reality_get_fd(const vc_stream_t* s);
// Decrypted bytes not read yet; -1 for another record.
int vc_reality_pending(const vc_stream_t* s);
// The fingerprint index of a name ("firefox" 1, "safari" 2, "ios"/"safari_ios"
// 3, "edge" 4, "random"/"randomized" 5, anything else 0), any case.
uint32_t vc_reality_fingerprint_index(const char* name);
}

