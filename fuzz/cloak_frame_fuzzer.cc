// Cloak on untrusted server bytes: the ServerHello opening (records of any
// length and content) and, with the input's ServerHello accepted or not,
// the records after it. Nothing may crash or overrun.
#include <cstdint>
#include <string>

#include "layer_driver.h"
#include "transport/cloak.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto* inner = answering_inner(data, size, size > 0 ? 1 + data[0] % 128 : 1);
  vc_stream_t* s = vc_cloak_new(
      inner->record(), "AQIDBAUGBwgJCgsMDQ4PEA==", "3p7bfXt9wbTTW2HC7OQ1Nz-DQ8hbeGdNrfx-FG-IK08=", "cover.example",
      nullptr, size > 1 && data[1] % 2 ? "plain" : "aes-gcm", nullptr, nullptr);
  return drive_layer(s, inner);
}
