// Cloak client layer: disguises the connection as TLS to a cover host,
// authenticates the user inside the ClientHello (random = ephemeral X25519
// key; session id and key share = AES-256-GCM of the user record under the
// X25519 secret with the server's key), takes the session key from the
// ServerHello, then carries the protocol's bytes in Cloak frames inside
// application-data records.
//
// Frame: header (stream id 4, sequence 8, closing 1, extra length 1),
// payload sealed with the session cipher (nonce = header bytes 0-11; the
// tag is the extra) or followed by 8 random bytes ("plain"); the header is
// then XORed with Salsa20(session key, nonce = the frame's last 8 bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// Null (inner left to the caller) when a text does not decode: the user id
// must be 16 bytes and the key 32, in standard or URL-safe Base64.
vc_stream_t* vc_cloak_new(vc_stream_t* inner, const char* user_id, const char* public_key, const char* server_name,
                          const char* proxy_method, const char* encryption, const char* browser, const char* transport);
}

namespace vc::cloak {

// The cover host used when the server name is empty.
constexpr const char* kDefaultCoverHost = "www.bing.com";
// The proxy method's field in the handshake, in bytes.
constexpr size_t kProxyMethodBytes = 12;

// Standard or URL-safe Base64, padding optional; white space is skipped. The
// byte count, or -1 for another character, anything after the padding, a
// length no bytes can have, or more than `capacity` bytes.
long decode_base64(const char* text, uint8_t* out, size_t capacity);

}  // namespace vc::cloak
