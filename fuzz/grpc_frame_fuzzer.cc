// The gRPC transport's message reader on a server's byte stream, fed in
// pieces whose size the first byte picks; payload never outgrows its input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "transport/grpc_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0];
  std::vector<uint8_t> wire(data + 1, data + size);
  vc::grpc::MessageReader reader;
  for (size_t at = 0; at < wire.size(); at += step) {
    size_t n = wire.size() - at < step ? wire.size() - at : step;
    auto r = reader.feed(wire.data() + at, n);
    if (r.payload > n) abort();
    if (r.error != nullptr) break;
  }
  return 0;
}
