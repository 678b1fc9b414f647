// Relays pairs of connected sockets on a few loop threads of their own: a
// thread starts when a pair arrives while the ones running all relay, and
// each pair goes to the thread with the fewest.
//
// Each pair runs both ways through RelayDirection: a few reads of at most
// `buffer` bytes (or the grown buffer's size) per direction and wake-up, a direction whose other side is
// full stops reading (so a pair holds at most two buffers), and the end of
// one socket's stream reaches the other as a write shutdown once every byte
// before it did. A pair ends when both directions ended, when a read or a
// send failed, or when a socket took none of the bytes waiting for it for
// `stall_limit`.
#pragma once

#include <stddef.h>

#include <chrono>
#include <functional>
#include <memory>

#include "common/log.h"
#include "common/unique_fd.h"

namespace vc {

class SocketRelays {
 public:
  struct Options {
    size_t buffer = 65536;
    // A direction whose read filled at least half its buffer reads into one
    // twice as large, up to this (0: the buffer stays as it is).
    size_t max_buffer = 0;
    std::chrono::milliseconds stall_limit{30000};
    // Loop threads at most; 0: one per processor this process may run on,
    // at most 4.
    size_t threads = 0;
    // Where the relay threads' lines go (null: nowhere).
    std::shared_ptr<const LogSink> log;
  };

  explicit SocketRelays(Options options);
  // Ends the pairs still relaying (their callbacks run) and stops the thread.
  ~SocketRelays();
  SocketRelays(const SocketRelays&) = delete;
  SocketRelays& operator=(const SocketRelays&) = delete;

  // Any thread. Relays between two connected, non-blocking sockets, taking
  // both only on success; `ended` runs on the relay thread once the pair
  // ended, while both are still open (they are closed right after). False
  // when the thread cannot run: neither socket is taken, `ended` never runs.
  bool add(UniqueFd& a, UniqueFd& b, std::function<void()> ended);
  // Any thread: pairs relaying now.
  size_t count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vc
