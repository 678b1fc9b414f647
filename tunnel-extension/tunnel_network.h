#pragma once

#include <system_error>
#include <vector>

#include "network_settings.h"

namespace vindle::tunnel {

// The host side of the tunnel's network settings: TUN, routes, DNS.
class TunnelNetwork {
 public:
  virtual ~TunnelNetwork() = default;
  // Makes the TUN device with its addresses and MTU, and nothing that sends
  // traffic to it: the engine starts reading it before apply() points the
  // routes and the resolver there.
  virtual std::error_code prepareDevice(const TunnelNetworkSettings& settings) {
    (void)settings;
    return {};
  }
  // Clears what an earlier apply installed and installs `settings`: the
  // device (unless prepareDevice made it), routes and DNS.
  virtual std::error_code apply(const TunnelNetworkSettings& settings) = 0;
  // Installs the stored settings again.
  virtual std::error_code reapply() = 0;
  virtual void teardown() = 0;
  // The TUN descriptor the packet pump reads and writes; -1 before apply().
  virtual int packetFd() const = 0;
  // Every queue's descriptor, the first being packetFd(); empty before apply().
  virtual std::vector<int> packetQueueFds() const {
    int fd = packetFd();
    return fd >= 0 ? std::vector<int>{fd} : std::vector<int>{};
  }
  virtual int interfaceIndex() const = 0;
};

}  // namespace vindle::tunnel
