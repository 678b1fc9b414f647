// Trojan client layer: a password-hash request header with the first write,
// then bytes unchanged (TCP), or the UDP ASSOCIATE command with one framed
// packet per datagram (the destination's datagram flag set). The server sends
// no response header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/target_codec.h"
#include "stream/stream.h"

extern "C" {
// Null when inner or the password is missing, hashing fails or memory runs
// out; inner then stays with the caller.
vc_stream_t* vc_trojan_new(vc_stream_t* inner, const char* password);
void vc_trojan_set_target(vc_stream_t* layer, const vc_target_t* target);
}

namespace vc::trojan {

// The request: hex SHA-224 of the password (56) | CR LF | command (1 connect,
// 3 UDP associate) | address in the SOCKS form | CR LF.
inline constexpr size_t kMaxRequest = 56 + 2 + 1 + kMaxAddressBytes + 2;

// SHA-224 of the password as 56 lower-case hex digits and a NUL.
bool password_hash(const char* password, size_t length, char out[57]);
// Writes the request at out (room for kMaxRequest); its length, or 0 when
// the address is empty or too long.
size_t build_request(const char hash[56], uint8_t command, const uint8_t* address, size_t address_len, uint8_t* out);

}  // namespace vc::trojan
