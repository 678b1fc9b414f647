// AnyTLS client: one stream at a time per TLS session. A session whose stream
// closed cleanly waits in its engine's idle pool (at most 8, for 25 s) for the
// next flow to the same server and password; a network change (drop_all)
// stops sessions still in use from returning to it. Frames in anytls_frame.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "stream/stream.h"

extern "C" {
// Always takes inner: on failure it is closed here. The session is kept in
// no pool: it closes with its stream.
vc_stream_t* vc_anytls_new(vc_stream_t* inner, const char* server, int port, const char* password);
void vc_anytls_set_target(vc_stream_t* layer, const vc_target_t* target);
}

namespace vc::anytls {

class Session;

// The idle pool. Loop thread only.
class Pool {
 public:
  static constexpr size_t kMaxIdle = 8;
  static constexpr uint64_t kIdleMs = 25000;
  explicit Pool(uint64_t (*now_ms)());
  ~Pool();
  bool has(const std::string& key) const;
  // An idle session for key, checked and drained, or null.
  std::unique_ptr<Session> take(const std::string& key);
  void release(std::unique_ptr<Session> session);
  // Closes every idle session (their count); with `bump` (a network change),
  // sessions in use are not pooled again.
  size_t drop_all(bool bump);
  size_t idle() const { return idle_.size(); }
  int generation() const { return generation_; }
  uint64_t now() const { return now_ms_(); }

 private:
  uint64_t (*now_ms_)();
  std::vector<std::unique_ptr<Session>> idle_;  // newest first
  int generation_ = 0;
};

// A stream on a new session over inner (always taken), which returns to
// pool when its stream closes cleanly (null: it closes with its stream).
vc_stream_t* open_new(Pool* pool, StreamPtr inner, const char* server, int port, const char* password);
// A stream on an idle session of the pool for this server and password, or null.
vc_stream_t* open_pooled(Pool& pool, const char* server, int port, const char* password);

}  // namespace vc::anytls
