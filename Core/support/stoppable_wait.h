#pragma once

// The wait of a watcher thread whose owner ends it by making a second
// descriptor readable (an eventfd or a pipe it writes to when it goes).

#include <functional>
#include <system_error>
#include <thread>

#include "support/unique_fd.h"

namespace vindle {

// Blocks until `fd` is readable (true) or `stopFd` is (false; a stop wins when
// both are); a failed wait is false too. A signal does not end the wait.
bool waitReadableUnlessStopped(int fd, int stopFd);

// A watcher thread and the eventfd that ends it: the thread's loop polls
// wakeFd() beside its own descriptors and returns once it is readable. Going
// away stops it; it is neither copied nor moved.
class StoppableThread {
 public:
  ~StoppableThread() { stop(); }
  // Makes the wake descriptor, then runs `body` on a new thread; the error,
  // and no thread, when the descriptor cannot be made or a thread already
  // runs (that one goes on).
  std::error_code start(std::function<void()> body);
  // Wakes the thread and waits for its end; false when none was running.
  bool stop();
  bool running() const { return thread_.joinable(); }
  int wakeFd() const { return wake_.get(); }

 private:
  UniqueFd wake_;
  std::thread thread_;
};

}  // namespace vindle
