// ShadowTLS on untrusted server bytes: a ServerHello, then the input as the
// record stream (cover records, data records with good or bad tags, alerts,
// oversized headers). Nothing may crash or overrun.
#include <cstdint>
#include <string>

#include "layer_driver.h"
#include "transport/shadowtls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto* inner = new vc::testing::MemoryLayer();
  if (size > 0 && data[0] % 2 == 0) {
    std::string hello =
        std::string("\x16\x03\x03\x00\x46\x02\x00\x00\x42\x03\x03", 11) + std::string(32, 'r') + std::string(27, '\0');
    inner->incoming = hello;
  }
  inner->incoming.append(reinterpret_cast<const char*>(data), size);
  inner->read_step = size > 1 ? 1 + data[size - 1] % 200 : 1;
  vc_stream_t* s = vc_shadowtls_new(inner->record(), "cover.example", "pw", size > 2 ? data[1] % 4 : 3);
  return drive_layer(s, inner);
}
