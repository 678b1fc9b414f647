// The interception root, and the two TLS ends of an intercepted connection
// made the one way the engine's interception sessions make them, for peers
// of interception outside the engine (a client verified as the sessions
// verify their origins).
// Any thread: the root and the leaf cache are guarded by one lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct ssl_st SSL;

#ifdef __cplusplus
extern "C" {
#endif

// What interception keeps beside its engines: the root, its leaves, the
// hosts that refused them, the origin ends' contexts and the script
// requests awaiting results. The engines made in one services object share
// its own (vc_services_interception); a peer of interception without an
// engine makes one and frees it after every end it handed out.
typedef struct vc_interception_services vc_interception_services_t;
vc_interception_services_t* vc_interception_services_new(void);
void vc_interception_services_free(vc_interception_services_t* services);

// Installs the interception root: certificate DER and private key DER
// (PKCS #8, or the key type's own DER). Any null or empty argument clears it
// (interception off). 0 when installed, -1 otherwise. Installing or clearing
// empties the leaf cache and the rejecting-host list.
int vc_mitm_set_ca(vc_interception_services_t* services, const uint8_t* cert, size_t cert_len, const uint8_t* key,
                   size_t key_len);
int vc_mitm_ca_installed(const vc_interception_services_t* services);

// A new server end toward the client (the caller frees it): the host's leaf
// signed by the root, the root in the chain, TLS 1.2 and later, ALPN
// "http/1.1" only; in accept state, without BIOs. Null without a root, a
// host, or when the leaf cannot be made.
SSL* vc_mitm_client_end(vc_interception_services_t* services, const char* host);

// A new client end toward the origin (the caller frees it): TLS 1.2 and
// later, ALPN "http/1.1", the certificate verified against `trust_file`
// (null or empty: SSL_CERT_FILE, else the system bundle) and held to `host`,
// which is also sent as SNI unless it is an address literal; in connect
// state, without BIOs. Null when the trust file cannot be read or on a lack
// of memory.
SSL* vc_mitm_origin_end(vc_interception_services_t* services, const char* host, const char* trust_file);

#ifdef __cplusplus
}
#endif
