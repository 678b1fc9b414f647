#include "support/stoppable_wait.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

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

std::error_code StoppableThread::start(std::function<void()> body) {
  // A second thread would replace the running one's wake descriptor and,
  // assigned over a joinable std::thread, end the process.
  if (thread_.joinable()) return std::make_error_code(std::errc::device_or_resource_busy);
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return std::error_code(errno, std::system_category());
  thread_ = std::thread(std::move(body));
  return {};
}

bool StoppableThread::stop() {
  if (!thread_.joinable()) return false;
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
  wake_.reset();
  return true;
}

}  // namespace vindle
