// The common end of the stream-layer fuzzers: a layer built on a MemoryLayer
// writes a little, then reads until it fails, or gives nothing while the
// inner layer has nothing left (or has been let go), and is closed. A layer
// that could not be built leaves the inner one to be freed here.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "testing/memory_layer.h"

// An inner layer that hands over the server's bytes read_step at a time and
// then ends.
inline vc::testing::MemoryLayer* answering_inner(const uint8_t* data, size_t size, size_t read_step) {
  auto* inner = new vc::testing::MemoryLayer;
  inner->incoming.assign(reinterpret_cast<const char*>(data), size);
  inner->read_step = read_step;
  inner->at_end = true;
  return inner;
}

inline int drive_layer(vc_stream_t* s, vc::testing::MemoryLayer* inner) {
  if (s == nullptr) {
    delete inner;
    return 0;
  }
  const bool* inner_closed = inner->closed_flag;  // inner is gone once this is set
  const uint8_t hello[] = "hello";
  s->write(s, hello, 5);
  uint8_t buf[512];
  for (int i = 0; i < 4096; ++i) {
    ssize_t n = s->read(s, buf, sizeof buf);
    if (n < 0) break;
    if (n == 0 && ((inner_closed != nullptr && *inner_closed) || inner->incoming.empty())) break;
  }
  s->close(s);
  return 0;
}
