// Brook on untrusted bytes: raw server bytes into the fragment reader, and
// well-sealed server fragments with arbitrary payloads through a TCP and a
// UDP client layer. Nothing may crash or overrun.
#include <cstdint>
#include <vector>

#include "framed_fuzz.h"
#include "protocol/brook.h"
#include "protocol/brook_codec.h"
#include "testing/framed_peer.h"

namespace {

const uint8_t kPassword[] = {'f', 'u', 'z', 'z'};

void through_layer(bool datagram, const uint8_t* data, size_t size) {
  auto* inner = new vc::testing::MemoryLayer();
  vc_stream_t* layer = vc_brook_new(inner->record(), "fuzz");
  aim_and_start(layer, &vc_brook_set_target, "127.0.0.1", 53, datagram);
  vc::brook::Writer server(kPassword, sizeof kPassword);
  std::vector<uint8_t> frames;
  server.begin(frames);
  const char* why = "";
  vc::testing::each_payload(data, size, 1,
                            [&](const uint8_t* p, size_t n, uint8_t) { server.fragment(p, n, frames, &why); });
  inner->incoming.assign(frames.begin(), frames.end());
  inner->read_step = 1 + size % 300;
  uint8_t buf[2048];
  for (int i = 0; i < 10000 && layer->read(layer, buf, datagram ? sizeof buf : 100) > 0; ++i) {
  }
  layer->close(layer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  return reader_or_layer<vc::brook::Reader>(kPassword, sizeof kPassword, data, size, &through_layer);
}
