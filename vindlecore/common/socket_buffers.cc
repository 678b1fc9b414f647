#include "common/socket_buffers.h"

#include <sys/socket.h>

namespace vc {
namespace {

void grow(int fd, int forced, int plain, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
}

}  // namespace

void grow_socket_buffers(int fd, int bytes, bool send) {
  grow(fd, SO_RCVBUFFORCE, SO_RCVBUF, bytes);
  if (send) grow(fd, SO_SNDBUFFORCE, SO_SNDBUF, bytes);
}

}  // namespace vc
