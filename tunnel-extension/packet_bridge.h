#pragma once

#include <optional>
#include <string>

#include "support/unique_fd.h"
#include "tunnel_log.h"

namespace vindle::tunnel {

// The packet path between the TUN device and the engine: the engine reads
// and writes the device itself, on its loop thread, one whole IP packet per
// read and per write behind a 10-byte virtio-net header (IFF_NO_PI |
// IFF_VNET_HDR; the engine asks the device for offloads through it). The
// helper hands it a duplicate
// of the device's descriptor, so the helper's own descriptor keeps the device
// alive whatever the engine does with its copy.
struct EngineTunDescriptor {
  UniqueFd fd;       // handed to the engine; closed once the engine no longer runs
  std::string name;  // the device's name, empty when the descriptor is no TUN device
  int mtu = 0;       // the device's MTU, 0 when unknown
};

// Duplicates `tunFd` (close-on-exec, non-blocking, never 0 to 2), logging the
// "STEP-1" to "STEP-6" lines. nullopt when it cannot be made.
std::optional<EngineTunDescriptor> handOverTunDescriptor(int tunFd, TunnelLog& log);

}  // namespace vindle::tunnel
