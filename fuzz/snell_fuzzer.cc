// Snell on untrusted bytes: raw server bytes into the frame reader, and
// well-sealed server frames with arbitrary payloads (answers, UDP replies)
// through a TCP and a UDP client layer. Nothing may crash or overrun.
#include <cstdint>
#include <cstring>
#include <vector>

#include "framed_fuzz.h"
#include "protocol/snell.h"
#include "protocol/snell_codec.h"
#include "testing/framed_peer.h"

namespace {

const uint8_t kPsk[] = {'f', 'u', 'z', 'z'};

void through_layer(bool datagram, const uint8_t* data, size_t size) {
  auto* inner = new vc::testing::MemoryLayer();
  vc_stream_t* layer = vc_snell_new(inner->record(), "fuzz");
  aim_and_start(layer, &vc_snell_set_target, datagram ? "127.0.0.1" : "example.com", 53, datagram);
  vc::snell::Writer server(kPsk, sizeof kPsk);
  std::vector<uint8_t> frames;
  vc::testing::each_payload(data, size, 0, [&](const uint8_t* p, size_t n, uint8_t) { server.frame(p, n, frames); });
  inner->incoming.assign(frames.begin(), frames.end());
  uint8_t buf[2048];
  for (int i = 0; i < 1000 && layer->read(layer, buf, sizeof buf) > 0; ++i) {
  }
  layer->close(layer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  return reader_or_layer<vc::snell::Reader>(kPsk, sizeof kPsk, data, size, &through_layer);
}
