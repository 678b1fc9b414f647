#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "support/unique_fd.h"

namespace vindle::tunnel {

inline constexpr std::string_view kTunNamePattern = "vindle%d";

// A TUN interface (IFF_TUN | IFF_NO_PI | IFF_VNET_HDR, not persistent: it
// vanishes with the last descriptor). Every packet carries a virtio-net
// header, so that the engine can ask for checksum and segmentation offload
// and move TCP in super-segments of up to 64 KiB. The descriptor is
// non-blocking and close-on-exec.
struct TunDevice {
  UniqueFd fd;
  std::string name;
  int index = 0;
};

// `control`, when valid, is an already opened /dev/net/tun (a helper that
// dropped its identity cannot open the node any more); it becomes the device.
TunDevice openTunDevice(std::string_view namePattern, std::error_code& error, UniqueFd control = {});

// The index of the interface `name` in the calling thread's namespace; 0 when
// there is none.
int interfaceIndex(std::string_view name);

}  // namespace vindle::tunnel
