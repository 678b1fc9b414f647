// gost relay client layer (relay protocol version 1). The first write sends
// the relay request:
//   version 1, flags (0x80 = UDP), features length (2 bytes)
//   [feature 1: user authentication: length (2), user length, user,
//               password length, password] (only with both set)
//   feature 2: address: length (2), SOCKS-style address and port
// The server answers 4 bytes: version 1, status (0 = accepted), features
// length. Then TCP bytes pass unchanged, or each UDP datagram travels as a
// 2-byte big-endian length and its bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "stream/stream.h"

extern "C" {
// Null when inner is missing or memory runs out; inner then stays with the
// caller. User and password may be null.
vc_stream_t* vc_gost_new(vc_stream_t* inner, const char* user, const char* password);
void vc_gost_set_target(vc_stream_t* layer, const vc_target_t* target);
}

namespace vc::gost {

inline constexpr size_t kMaxRequest = 768;
// The longest user or password the request carries (each after a one-byte
// length, and both within kMaxRequest with the longest address).
inline constexpr size_t kMaxCredential = 127;

// The relay request; 0 when it cannot be sent (port 0, a bad address, over
// kMaxRequest bytes).
size_t build_request(const char* user, const char* password, const vc_target_t& target, uint8_t out[kMaxRequest]);

// The next UDP datagram at the front of in: its length in *payload and the
// bytes the frame takes as the result, or 0 while the frame is incomplete.
size_t udp_frame(const uint8_t* in, size_t length, size_t* payload);

}  // namespace vc::gost
