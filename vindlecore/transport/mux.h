// Mux.Cool sessions: many proxied connections over one VLESS or VMess
// connection in its multiplexing mode, and the pool (one per engine) that
// keeps such sessions for reuse. Everything runs on the engine loop thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stream/stream.h"

extern "C" {
void vc_mux_set_target(vc_stream_t* sub, const vc_target_t* target);
}

namespace vc::mux {

class Pool;

// What a pool knows of a session: the pool while it keeps the session, and
// the next session it keeps.
struct PooledSession {
  Pool* pool = nullptr;
  PooledSession* next = nullptr;
};

// The sessions kept for reuse (at most 8, each for 25 s after its last
// sub-stream closed), newest first. kind: 1 VMess, 2 VLESS; the key is
// server, port, kind and user id. Loop thread only.
class Pool {
 public:
  // now_ms: the monotonic clock in milliseconds (null: vc::monotonic_ms).
  explicit Pool(uint64_t (*now_ms)() = nullptr);
  // Frees the idle sessions; a session still carrying sub-streams is freed
  // by its last one.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  bool has(const char* server, int port, int kind, const char* user) const;
  // A new sub-stream on a usable session for the key, or null.
  vc_stream_t* open(const char* server, int port, int kind, const char* user);
  // Raises the generation and frees every session without open sub-streams;
  // the number freed. Run after a network change and when the loop ends.
  size_t drop_idle();
  size_t size() const { return count_; }
  // Replaces the clock (null: vc::monotonic_ms).
  void set_clock_for_testing(uint64_t (*now_ms)());

  // For the sessions: the last sub-stream of s closed; s is kept or freed.
  void release(PooledSession* s);

 private:
  friend vc_stream_t* add(Pool* pool, vc_stream_t* inner, const char* server, int port, int kind, const char* user);
  void unlink(PooledSession* s);

  uint64_t (*now_ms_)();
  PooledSession* head_ = nullptr;
  size_t count_ = 0;
  uint32_t generation_ = 0;
};

// Makes a session around inner (closed here on failure) and returns its
// first sub-stream; the session joins pool, or with a null pool is freed
// with its last sub-stream. A sub-stream buffers what the server sends it up
// to a high mark; above it the session stops reading inner until that
// sub-stream's reader has taken at least half.
vc_stream_t* add(Pool* pool, vc_stream_t* inner, const char* server, int port, int kind, const char* user);

// Gives the next sub-stream opened on sub's session this id.
void set_next_id_for_testing(vc_stream_t* sub, uint16_t id);
// The bytes a sub-stream holds that its reader has not taken.
size_t buffered_for_testing(vc_stream_t* sub);
}  // namespace vc::mux
