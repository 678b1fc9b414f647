#include "tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

namespace {

// Attaches `fd` (an open /dev/net/tun) to the device `name` with `flags`;
// the name the kernel gave it in `name`.
std::error_code attach(int fd, short flags, std::string& name) {
  ifreq request{};
  request.ifr_flags = flags;
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &request) != 0) return std::error_code(errno, std::system_category());
  name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
  return {};
}

// Sets the device's queue length; the length it has afterwards, 0 when it
// could not be read back.
int setTxQueueLength(std::string_view name, int length) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) socket.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return 0;
  ifreq request{};
  std::memcpy(request.ifr_name, name.data(), name.size());
  request.ifr_qlen = length;
  if (::ioctl(socket.get(), SIOCSIFTXQLEN, &request) != 0) return 0;
  request.ifr_qlen = 0;
  if (::ioctl(socket.get(), SIOCGIFTXQLEN, &request) != 0) return 0;
  return request.ifr_qlen;
}

UniqueFd openNode() { return UniqueFd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK)); }

}  // namespace

TunDevice openTunDevice(std::string_view namePattern, std::error_code& error, std::vector<UniqueFd> nodes,
                        int queues) {
  TunDevice device;
  if (namePattern.empty() || namePattern.size() >= IFNAMSIZ || queues < 1 || queues > kMaxTunQueues) {
    error = std::make_error_code(std::errc::invalid_argument);
    return device;
  }
  std::size_t nextNode = 0;
  auto node = [&] {
    while (nextNode < nodes.size()) {
      if (UniqueFd given = std::move(nodes[nextNode++])) return given;
    }
    return openNode();
  };
  UniqueFd fd = node();
  if (!fd) {
    error = std::error_code(errno, std::system_category());
    return device;
  }
  short flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR | (queues > 1 ? IFF_MULTI_QUEUE : 0);
  std::string name(namePattern);
  if ((error = attach(fd.get(), flags, name))) return device;
  // The further queues name the device the first one made.
  std::vector<UniqueFd> more;
  for (int q = 1; q < queues; ++q) {
    UniqueFd queue = node();
    if (!queue) {
      error = std::error_code(errno, std::system_category());
      return device;
    }
    if ((error = attach(queue.get(), flags, name))) return device;
    more.push_back(std::move(queue));
  }
  device.name = name;
  device.index = interfaceIndex(device.name);
  if (device.index == 0) {
    error = std::make_error_code(std::errc::no_such_device);
    return device;
  }
  // Set once every queue is attached: the kernel sizes each queue's ring
  // from the device's length, and resizes the rings of attached queues.
  device.txQueueLength = setTxQueueLength(device.name, kTunTxQueueLength);
  device.fd = std::move(fd);
  device.moreQueues = std::move(more);
  error.clear();
  return device;
}

}  // namespace vindle::tunnel
