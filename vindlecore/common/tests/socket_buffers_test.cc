#include "common/socket_buffers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace {

int buffer_size(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  getsockopt(fd, SOL_SOCKET, option, &value, &length);
  return value;
}

int system_limit(const char* path) {
  std::ifstream in(path);
  int value = 0;
  in >> value;
  return value;
}

// The kernel reports twice what was set (its bookkeeping share), and caps an
// unprivileged request at the system's limit.
TEST(SocketBuffers, GrowPastTheDefaultAndTheSendSideOnlyWhenAsked) {
  constexpr int kWant = 4 << 20;
  const int rmem_max = system_limit("/proc/sys/net/core/rmem_max");
  const int wmem_max = system_limit("/proc/sys/net/core/wmem_max");
  const bool privileged = geteuid() == 0;
  for (bool send : {false, true}) {
    SCOPED_TRACE(send ? "receive and send" : "receive only");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int send_before = buffer_size(fd, SO_SNDBUF);
    vc::grow_socket_buffers(fd, kWant, send);
    EXPECT_GE(buffer_size(fd, SO_RCVBUF), privileged ? 2 * kWant : 2 * std::min(kWant, rmem_max));
    if (send) EXPECT_GE(buffer_size(fd, SO_SNDBUF), privileged ? 2 * kWant : 2 * std::min(kWant, wmem_max));
    else EXPECT_EQ(buffer_size(fd, SO_SNDBUF), send_before);
    close(fd);
  }
}

}  // namespace
