#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/unique_fd.h"

namespace vindle::tunnel {

inline constexpr std::string_view kTunNamePattern = "vindle%d";

// A TUN interface (IFF_TUN | IFF_NO_PI | IFF_VNET_HDR, not persistent: it
// vanishes with the last descriptor). Every packet carries a virtio-net
// header, so that the engine can ask for checksum and segmentation offload
// and move TCP in super-segments of up to 64 KiB. The descriptor is
// non-blocking and close-on-exec.
//
// A device of several queues (IFF_MULTI_QUEUE) has one descriptor per queue:
// `fd` is the first, `moreQueues` the others. The kernel keeps each flow on
// one queue (by its flow hash) for packets it hands out, and takes packets in
// on any queue, so each queue can have a reader of its own.
struct TunDevice {
  UniqueFd fd;
  std::vector<UniqueFd> moreQueues;
  std::string name;
  int index = 0;
  // The length each queue was given (kTunTxQueueLength), 0 when the kernel
  // refused it and the device kept its own (500).
  int txQueueLength = 0;
};

inline constexpr int kMaxTunQueues = 16;

// Packets each queue holds for its reader before the kernel drops what comes
// next. The kernel's default of 500 drops SYNs when a few thousand clients
// connect at once, and each dropped SYN costs its client a second or more
// before it sends again; a longer queue holds a burst while the reader
// catches up (it costs only the pointers of its ring until packets wait).
inline constexpr int kTunTxQueueLength = 16384;

// `nodes` are already opened /dev/net/tun descriptors (a helper that dropped
// its identity cannot open the node any more): the first becomes the device,
// or its first queue, the next ones its further queues; for each queue beyond
// them the node is opened here. `queues` (1 to kMaxTunQueues) above 1 makes a
// multi-queue device, which needs CAP_NET_ADMIN; any failure closes every
// queue and makes no device. Nodes not used are closed. Each queue is made
// kTunTxQueueLength packets long where the kernel allows it (not a failure
// where it does not).
TunDevice openTunDevice(std::string_view namePattern, std::error_code& error, std::vector<UniqueFd> nodes = {},
                        int queues = 1);

// The index of the interface `name` in the calling thread's namespace; 0 when
// there is none.
int interfaceIndex(std::string_view name);

}  // namespace vindle::tunnel
