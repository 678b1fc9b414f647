// The common steps of the client-layer fuzzers: a layer built on a
// MemoryLayer aimed at its destination and started, and the split of a
// framed protocol's input by its first byte into raw server bytes for the
// reader or sealed server frames through a TCP or a UDP client layer.
#pragma once

#include <stdint.h>

#include <vector>

#include "stream/stream.h"
#include "testing/framed_peer.h"

// Gives the layer its destination through its protocol's set_target and
// starts it.
inline void aim_and_start(vc_stream_t* layer, void (*set_target)(vc_stream_t*, const vc_target_t*), const char* host,
                          uint16_t port, bool datagram) {
  vc_target_t t{};
  vc::make_target(host, port, datagram, t);
  set_target(layer, &t);
  layer->start(layer);
}

// data[0] % 3 picks the case: 0 feeds the rest in pieces to a Reader keyed
// by the secret until it reports an error; 1 and 2 hand the rest to
// through_layer(datagram, bytes, size) for a TCP and a UDP layer.
template <class Reader>
int reader_or_layer(const uint8_t* secret, size_t secret_size, const uint8_t* data, size_t size,
                    void (*through_layer)(bool datagram, const uint8_t* data, size_t size)) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: {
      Reader reader(secret, secret_size);
      std::vector<uint8_t> payload;
      vc::testing::feed_in_pieces(reader, data + 1, size - 1,
                                  [&](Reader& r) { return r.next(payload) == Reader::Result::error; });
      break;
    }
    case 1: through_layer(false, data + 1, size - 1); break;
    default: through_layer(true, data + 1, size - 1); break;
  }
  return 0;
}
