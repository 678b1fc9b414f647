// A fake datagram socket layer for transport tests and fuzzers: reads hand
// out the queued datagrams one per call (0 when none), writes record each
// datagram whole.
#pragma once

#include <string.h>

#include <algorithm>
#include <deque>
#include <string>

#include "stream/stream.h"

namespace vc::testing {

class DatagramLink final : public LayerBase<DatagramLink> {
 public:
  DatagramLink() { bind_optional(); }
  ssize_t read(uint8_t* b, size_t cap) {
    if (incoming.empty()) return 0;
    std::string d = std::move(incoming.front());
    incoming.pop_front();
    size_t n = std::min(cap, d.size());
    memcpy(b, d.data(), n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t* b, size_t n) {
    sent.emplace_back(reinterpret_cast<const char*>(b), n);
    return static_cast<ssize_t>(n);
  }
  std::deque<std::string> incoming;  // datagrams from the far end
  std::deque<std::string> sent;      // datagrams the layer above sent
};

}  // namespace vc::testing
