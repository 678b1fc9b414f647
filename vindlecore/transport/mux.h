// Mux.Cool sessions: many proxied connections over one VLESS or VMess
// connection in its multiplexing mode, and the process-wide pool that keeps
// such sessions for reuse. Everything runs on the engine loop thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// kind: 1 VMess, 2 VLESS. The pool key is server, port, kind and user id.
int vc_mux_pool_has(const char* server, int port, int kind, const char* user);
vc_stream_t* vc_mux_pool_open(const char* server, int port, int kind, const char* user);
// Makes a session around inner (closed by the pool on failure) and returns
// its first sub-stream. A sub-stream buffers what the server sends it up to
// a high mark; above it the session stops reading inner until that
// sub-stream's reader has taken at least half.
vc_stream_t* vc_mux_pool_add(vc_stream_t* inner, const char* server, int port, int kind, const char* user);
void vc_mux_set_target(vc_stream_t* sub, const vc_target_t* target);
}

namespace vc::mux {
// Raises the pool generation and frees every session without open
// sub-streams; the number freed. Run after a network change.
size_t pool_drop_idle();
// Empties the pool and frees every session. Run when the loop ends.
void pool_free_all();
// The monotonic clock the pool reads, in milliseconds; tests replace it.
void set_clock_for_testing(uint64_t (*now_ms)());
// Gives the next sub-stream opened on sub's session this id.
void set_next_id_for_testing(vc_stream_t* sub, uint16_t id);
size_t pool_size();
// The bytes a sub-stream holds that its reader has not taken.
size_t buffered_for_testing(vc_stream_t* sub);
}  // namespace vc::mux
