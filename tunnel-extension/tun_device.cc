#include "tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vindle::tunnel {

int interfaceIndex(std::string_view name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return 0;
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) socket.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return 0;
  ifreq request{};
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (::ioctl(socket.get(), SIOCGIFINDEX, &request) != 0) return 0;
  return request.ifr_ifindex;
}

TunDevice openTunDevice(std::string_view namePattern, std::error_code& error, UniqueFd control) {
  TunDevice device;
  if (namePattern.empty() || namePattern.size() >= IFNAMSIZ) {
    error = std::make_error_code(std::errc::invalid_argument);
    return device;
  }
  UniqueFd fd = control ? std::move(control) : UniqueFd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    error = std::error_code(errno, std::system_category());
    return device;
  }
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::memcpy(request.ifr_name, namePattern.data(), namePattern.size());
  if (::ioctl(fd.get(), TUNSETIFF, &request) != 0) {
    error = std::error_code(errno, std::system_category());
    return device;
  }
  device.name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
  device.index = interfaceIndex(device.name);
  if (device.index == 0) {
    error = std::make_error_code(std::errc::no_such_device);
    return device;
  }
  device.fd = std::move(fd);
  error.clear();
  return device;
}

}  // namespace vindle::tunnel
