// ShadowTLS client layer: a TLS 1.3-looking ClientHello of our own making,
// the cover server's ServerHello, then the protocol's bytes in
// application-data records tagged with 4-byte HMAC-SHA1 tags keyed by the
// password and the server random ("C" uplink, "S" downlink). Version 1 only
// exchanges the hellos and then passes bytes unchanged; versions 2 and 3
// tag records (and sign the ClientHello's session id).
//
// Record: 0x17 0x03 0x03, length (2, big-endian), tag (4), data. The cover
// server's own handshake records arrive tagged with the running HMAC of the
// server random alone and are skipped; once a record carries neither tag
// the layer fails.
#pragma once

#include <string>

#include "stream/stream.h"

extern "C" {
// Takes inner only on success; a version outside 1..3 becomes 3.
vc_stream_t* vc_shadowtls_new(vc_stream_t* inner, const char* server_name, const char* password, int version);
}

namespace vc::shadowtls {

// The ClientHello handshake message (header included) for the server name;
// versions 2 and 3 put the first 4 bytes of HMAC-SHA1(password, message
// with those bytes zero) at the end of the session id.
void build_client_hello(const char* server_name, const char* password, int version, std::string& out);

}  // namespace vc::shadowtls
