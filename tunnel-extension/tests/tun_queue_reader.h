#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vindle::tunnel::testing {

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
