// The engine's side of HTTPS interception certificates: the installed root
// (certificate and key), one ready TLS server context per host signed by it,
// and the hosts whose clients refused our certificate (relayed untouched from
// then on). Process-wide, guarded by one lock: the host installs the root from
// its own thread while the loop thread asks for contexts.
#pragma once

#include <openssl/ssl.h>
#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "vindlecore/interception_tls.h"

extern "C" {
// Case-insensitive; a null or empty host is never rejected.
int vc_mitm_host_rejected(const char* host);
void vc_mitm_forget_rejected(void);
// Called when a client failed the handshake on our certificate.
void vc_mitm_remember_rejected(const char* host);
// The DER of the host's leaf (made when missing): -1 without a root or leaf,
// 0 when `out` is null or too small, else the length copied to `out`.
int vc_mitm_leaf_der(const char* host, uint8_t* out, size_t capacity);
}

namespace vc::mitm {

inline constexpr size_t kLeafCacheEntries = 128;
inline constexpr size_t kRejectingHosts = 256;
inline constexpr size_t kMaxHostLength = 255;

// The TLS server context for `host` (TLS 1.2 and later, ALPN "http/1.1"
// only, the root in the chain it sends), shared with the cache; null without
// a root or when the leaf cannot be made (logged once per attempt).
bssl::UniquePtr<SSL_CTX> leaf_context(std::string_view host);

// For tests: the number of cached leaves.
size_t leaf_count();

}  // namespace vc::mitm
