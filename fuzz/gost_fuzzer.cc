// gost relay responses and UDP frames on untrusted bytes, through a TCP and
// a UDP layer, delivered in slices.
#include <cstdint>
#include <string>

#include "framed_fuzz.h"
#include "protocol/gost.h"
#include "testing/memory_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool datagram = (data[0] & 1) != 0;
  auto* inner = new vc::testing::MemoryLayer();
  vc_stream_t* layer = vc_gost_new(inner->record(), "user", "password");
  aim_and_start(layer, &vc_gost_set_target, "127.0.0.1", 53, datagram);
  inner->incoming.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  inner->read_step = 1 + (data[0] >> 1);
  uint8_t buf[512];
  for (int i = 0; i < 100000 && layer->read(layer, buf, sizeof buf) >= 0 && !inner->incoming.empty(); ++i) {
  }
  layer->close(layer);
  return 0;
}
