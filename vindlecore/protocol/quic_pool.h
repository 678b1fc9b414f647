// An engine's table of shared QUIC proxy sessions (quic_session.h), apart
// so that the engine's session pools hold it without the QUIC headers.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vc::quicproxy {

class QuicSession;

// The shared sessions of one engine, held by its session pools: a flow joins
// only a session of its own engine, which that engine's loop drives (the
// helper runs several loops, each with an engine of its own). Loop thread
// only. Sessions outlive the pool until their last flow closes.
class Pool {
 public:
  Pool() = default;
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The shared session under this key that can take another flow, or null.
  QuicSession* find(const std::string& key) const;
  // Sessions alive in this pool (shared or still serving their flows).
  size_t size() const { return all_.size(); }
  // No new flow joins the shared sessions (after a network change); the
  // number let go.
  size_t forget_shared();

 private:
  friend class QuicSession;
  std::map<std::string, QuicSession*> shared_;
  std::vector<QuicSession*> all_;
};

// The pool of a caller outside any engine (the C entry points, tests and
// tools): the calling thread's own, so that no session is ever reached from
// two threads.
Pool& thread_pool();

}  // namespace vc::quicproxy
