#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netns_scope.h"
#include "tun_device.h"

namespace vindle::tunnel::testing {

// A TUN device of two queues named after `pattern`, with `address` (a /24)
// and up in `netns`. Fails the calling test (a fatal failure) when it cannot
// be made; callers wrap it in ASSERT_NO_FATAL_FAILURE.
inline void openTwoQueueDevice(const NetnsScope& netns, const char* pattern, const std::string& address,
                               TunDevice& device) {
  std::error_code error;
  device = openTunDevice(pattern, error, {}, 2);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(device.moreQueues.size(), 1u);
  netns.exec("ip addr add " + address + "/24 dev " + device.name);
  netns.exec("ip link set " + device.name + " up");
}

// Reads what the kernel hands to two queues of a TUN device opened with a
// virtio-net header, until `expected` IPv4 UDP datagrams with `payload`
// bytes came or the queues stayed quiet for a second; each goes to
// `seen(queue, packet)` (the packet without the header). Returns the count.
template <typename Seen>
int readQueuedDatagrams(const int (&queues)[2], int expected, std::size_t payload, Seen&& seen) {
  constexpr ssize_t kHeader = 10;
  const ssize_t wanted = 28 + static_cast<ssize_t>(payload);
  std::vector<std::uint8_t> frame(2048);
  int datagrams = 0;
  for (int idle = 0; idle < 5 && datagrams < expected;) {
    pollfd p[2] = {{queues[0], POLLIN, 0}, {queues[1], POLLIN, 0}};
    if (::poll(p, 2, 200) <= 0) {
      ++idle;
      continue;
    }
    for (int q = 0; q < 2; ++q) {
      if (!(p[q].revents & POLLIN)) continue;
      ssize_t n = ::read(queues[q], frame.data(), frame.size()) - kHeader;
      const std::uint8_t* packet = frame.data() + kHeader;
      if (n != wanted || packet[0] != 0x45 || packet[9] != IPPROTO_UDP) continue;  // the kernel's own
      seen(q, packet);
      ++datagrams;
    }
  }
  return datagrams;
}

}  // namespace vindle::tunnel::testing
