// ShadowsocksR client over an inner byte stream: the address header and
// data pass the protocol stage (origin, auth_aes128_md5, auth_aes128_sha1),
// the stream cipher and the obfs stage (plain, an HTTP request disguise or
// tls1.2_ticket_auth) on the way out, and the same stages in reverse on the
// way in.
//
// Names this client does not carry (auth_chain_*, auth_sha1_v4, ...) are
// refused by name, never run as another method, protocol or disguise.
#pragma once

#include "stream/stream.h"

namespace vc::ssr {
class ClientIds;
}

extern "C" {
// The layer, or null (a missing password, a refused name, no memory); the
// inner layer is taken only on success. Empty or null names mean
// "aes-256-cfb", "origin" and "plain". Each auth_aes128 layer has a client
// id of its own.
vc_stream_t* vc_ssr_new(vc_stream_t* inner, const char* password, const char* method, const char* protocol,
                        const char* obfs, const char* protocol_param, const char* obfs_param);
void vc_ssr_set_target(vc_stream_t* stream, const vc_target_t* target);
}

namespace vc::ssr {
// vc_ssr_new, an auth_aes128 layer taking its client id and connection id
// from ids (null: a client id of its own).
vc_stream_t* open(vc_stream_t* inner, const char* password, const char* method, const char* protocol,
                  const char* obfs, const char* protocol_param, const char* obfs_param, ClientIds* ids);
}  // namespace vc::ssr
