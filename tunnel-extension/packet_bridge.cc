#include "packet_bridge.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vindle::tunnel {

namespace {

// The device's name and MTU; empty and 0 for a descriptor that is no TUN
// device (tests hand over a socket).
void describeDevice(int fd, EngineTunDescriptor& out) {
  ifreq request{};
  if (::ioctl(fd, TUNGETIFF, &request) != 0) return;
  out.name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket && ::ioctl(socket.get(), SIOCGIFMTU, &request) == 0) out.mtu = request.ifr_mtu;
}

}  // namespace

std::optional<EngineTunDescriptor> handOverTunDescriptor(int tunFd, TunnelLog& log) {
  log.log("STEP-1: About to hand the TUN descriptor to the engine, tun_fd=" + std::to_string(tunFd),
          TunnelLogLevel::info);
  int fd = tunFd >= 0 ? ::fcntl(tunFd, F_DUPFD_CLOEXEC, 3) : -1;
  if (fd < 0) {
    int error = tunFd >= 0 ? errno : EBADF;
    log.log(std::string("STEP-1 FAILED: dup error: ") + std::strerror(error) + " errno=" + std::to_string(error),
            TunnelLogLevel::error);
    return std::nullopt;
  }
  EngineTunDescriptor handle{UniqueFd(fd), {}, 0};
  log.log("STEP-2: dup OK, engine_fd=" + std::to_string(fd), TunnelLogLevel::info);
  describeDevice(fd, handle);
  log.log("STEP-3: TUN device " + (handle.name.empty() ? std::string("(not a TUN device)") : handle.name) +
              " mtu=" + std::to_string(handle.mtu),
          TunnelLogLevel::info);
  int flags = ::fcntl(fd, F_GETFL);
  int nonBlocking = ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
  log.log("STEP-4: fcntl O_NONBLOCK result: " + std::to_string(nonBlocking), TunnelLogLevel::info);
  int descriptorFlags = ::fcntl(fd, F_GETFD);
  log.log(std::string("STEP-5: close-on-exec: ") + ((descriptorFlags >= 0 && (descriptorFlags & FD_CLOEXEC)) ? "1" : "0"),
          TunnelLogLevel::info);
  log.log("STEP-6: engine packet path ready, engine_fd=" + std::to_string(fd) + " tun_fd=" + std::to_string(tunFd),
          TunnelLogLevel::info);
  return handle;
}

}  // namespace vindle::tunnel
