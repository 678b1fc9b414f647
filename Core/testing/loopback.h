#pragma once

// Sockets of tests on 127.0.0.1: bound to a port the kernel picks, listening,
// connected, or a port nobody listens on. Every socket is close-on-exec; one
// that could not be made comes back not valid.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "support/unique_fd.h"

namespace vindle::testing {

inline sockaddr_in loopbackAddress(std::uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// The port `fd` is bound to (0 when it is bound to none).
inline std::uint16_t boundPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM, with flags such as
// SOCK_NONBLOCK) bound to 127.0.0.1 on a free port.
inline UniqueFd bindLoopback(int type) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopbackAddress();
  if (fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

// A stream socket listening on 127.0.0.1; `port` is set to its port.
inline UniqueFd listenLoopback(std::uint16_t& port, int backlog = 8, int flags = 0) {
  UniqueFd fd = bindLoopback(SOCK_STREAM | flags);
  if (fd && ::listen(fd.get(), backlog) != 0) fd.reset();
  port = fd ? boundPort(fd.get()) : 0;
  return fd;
}

// A blocking stream socket connected to 127.0.0.1:`port`.
inline UniqueFd connectLoopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopbackAddress(port);
  if (fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

// A port nobody listens on (or, for SOCK_DGRAM, nobody holds): bound a
// moment, then let go.
inline std::uint16_t unusedLoopbackPort(int type = SOCK_STREAM) {
  UniqueFd fd = bindLoopback(type);
  return fd ? boundPort(fd.get()) : 0;
}

}  // namespace vindle::testing
