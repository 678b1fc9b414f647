// A resumable DTLS 1.2 client session made from parameters agreed out of
// band (the master secret, session id and cipher suite the OpenConnect
// server and client exchanged on the TLS channel), so that the DTLS
// connection starts with an abbreviated handshake.
//
// BoringSSL offers no setters for a session's secret or cipher; the session
// is written in BoringSSL's own serialised form and parsed back, which also
// validates it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace vc::vpn {

constexpr size_t kMaxMasterSecret = 48;
constexpr size_t kMaxSessionId = 32;

// A new session (the caller frees it) or null: a missing argument, a secret
// over 48 bytes, a session id over 32 bytes, or a cipher suite the library
// does not know.
SSL_SESSION* dtls_session_build(SSL_CTX* ctx, const uint8_t* secret, size_t secret_len, const uint8_t* session_id,
                                size_t session_id_len, uint16_t cipher, time_t now, bool extended_master_secret);

}  // namespace vc::vpn
