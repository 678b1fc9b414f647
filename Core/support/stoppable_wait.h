#pragma once

// The wait of a watcher thread whose owner ends it by making a second
// descriptor readable (an eventfd or a pipe it writes to when it goes).

namespace vindle {

// Blocks until `fd` is readable (true) or `stopFd` is (false; a stop wins when
// both are); a failed wait is false too. A signal does not end the wait.
bool waitReadableUnlessStopped(int fd, int stopFd);

}  // namespace vindle
