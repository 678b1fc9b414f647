// OpenWeb client: one RSA-wrapped key block and an AES-128-CFB encrypted
// CONNECT request, an encrypted HTTP-style answer, then the tunnel's bytes
// under AES-128-CFB both ways (wire format in protocol/openweb_codec.h). The
// exchange runs inside the first read or write. The user text and the key
// block are never logged, and the state is wiped when the layer closes.
#pragma once

#include <stdint.h>

#include <atomic>

#include "stream/stream.h"

extern "C" {
// Takes inner only on success. Null when an argument is missing, the server
// is not an IPv4 literal, the destination is an IPv6 address or a name a
// request line cannot carry, the user is longer than 191 characters or the
// key text than 1,023, or memory runs out. `rsa_key` is the Base64 of the
// server's DER SubjectPublicKeyInfo (RSA, under 4,096 bits).
vc_stream_t* vc_openweb_new(vc_stream_t* inner, const vc_target_t* destination, const char* server, const char* user,
                            const char* rsa_key);
}

namespace vc::openweb {
// vc_openweb_new, whose request asks for the server's extra addresses at most
// once in ten seconds of the `ask_after` mark it shares (null: it never asks).
vc_stream_t* open(vc_stream_t* inner, const vc_target_t* destination, const char* server, const char* user,
                  const char* rsa_key, std::atomic<int64_t>* ask_after);
}  // namespace vc::openweb
