#include "support/stoppable_wait.h"

#include <poll.h>

#include <cerrno>

namespace vindle {

bool waitReadableUnlessStopped(int fd, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return fds[1].revents == 0;
  }
}

}  // namespace vindle
