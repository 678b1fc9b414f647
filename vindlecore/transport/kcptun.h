// KCPTUN transport: one smux stream over one KCP conversation in stream mode,
// each KCP datagram sealed as a kcp-go packet (see kcptun_codec.h), carried
// by a connected UDP socket layer below.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {
typedef struct vc_kcptun_settings {
  const char* key;    // pre-shared text
  const char* crypt;  // "" or "aes"; every other name is refused
  const char* mode;   // "normal", "fast", "fast2" (default, also unknown names), "fast3"
  int32_t mtu;        // UDP payload size; below 1: 1350; above 1500: 1500
  int32_t sndwnd, rcvwnd;            // KCP windows; below 1: 1024
  int32_t datashard, parityshard;    // FEC shard counts for the packet numbering
  uint64_t (*now_ms)(void);          // monotonic milliseconds; null: vc::monotonic_ms (tests pass their own)
} vc_kcptun_settings_t;

// The KCPTUN stream over `datagrams` (a connected UDP socket layer), or null
// (an unsupported crypt, a key that cannot be derived, no memory); on failure
// `datagrams` stays with the caller.
vc_stream_t* vc_kcptun_new(vc_stream_t* datagrams, const vc_kcptun_settings_t* settings);
}

namespace vc::kcptun {
// False (and an error line naming it) for a crypt the transport cannot speak.
bool crypt_supported(const char* crypt);
// The transport speaks smux v2 without compression, which a kcptun server
// speaks only when started with --nocomp and --smuxver 2. The plugin options
// say so with "nocomp" (nocomp: 1 when set) and "smuxver" (0 when not set):
// false, and an error line naming the server options to set, for any other
// combination.
bool server_options_supported(int nocomp, int smuxver);
// Without a single smux frame from the server this long after the first
// frame went out, the tunnel gives up: a server that compresses or speaks
// smux v1 drops the session silently, while a matching one sends a
// keep-alive frame every 10 s (its default).
constexpr uint64_t kFirstReplyMs = 25000;
}  // namespace vc::kcptun
