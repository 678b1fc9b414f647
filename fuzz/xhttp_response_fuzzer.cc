// The xHTTP layer reading a server's HTTP/2 frames after the server's
// SETTINGS: responses, DATA for the download and upload streams, resets and
// GOAWAY. The first byte picks how many bytes the inner layer hands over per
// read.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "layer_driver.h"
#include "testing/memory_layer.h"
#include "transport/xhttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto* inner = new vc::testing::MemoryLayer;
  static const char kSettings[9] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
  inner->incoming.assign(kSettings, sizeof kSettings);
  inner->incoming.append(reinterpret_cast<const char*>(data + 1), size - 1);
  inner->read_step = 1 + data[0] * 64;
  inner->at_end = true;
  vc_xhttp_opts_t o{"fuzz.test", "/f", 1, 0, 0, 0, nullptr};
  vc_stream_t* s = vc::xhttp::open(nullptr, inner->record(), nullptr, &o);  // a session of its own
  if (s == nullptr) return 0;  // the transport closed the inner layer
  return drive_layer(s, inner);
}
