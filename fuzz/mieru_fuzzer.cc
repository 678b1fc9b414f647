// Mieru on untrusted bytes: raw server bytes into the segment reader, and
// well-sealed server segments with arbitrary payloads (the SOCKS5 reply and
// data) through the client layer. Nothing may crash or overrun.
#include <cstdint>
#include <vector>

#include "protocol/mieru.h"
#include "protocol/mieru_codec.h"
#include "testing/framed_peer.h"

namespace {

uint64_t fixed_clock() { return 1700000100; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static uint8_t key[32];
  static bool keyed = vc::mieru::derive_key("u", "p", fixed_clock(), key);
  if (!keyed) return 0;
  if (data[0] % 2 == 0) {
    vc::mieru::Reader reader(key);
    std::vector<uint8_t> payload;
    uint8_t type = 0;
    vc::testing::feed_in_pieces(
        reader, data + 1, size - 1,
        [&](vc::mieru::Reader& r) { return r.next(&type, payload) == vc::mieru::Reader::Result::error; }, 128);
    return 0;
  }
  auto* inner = new vc::testing::MemoryLayer();
  vc_stream_t* layer = vc::mieru::new_layer(inner->record(), "u", "p", &fixed_clock);
  vc_target_t t{};
  vc::make_target("example.com", 80, false, t);
  vc_mieru_set_target(layer, &t);
  layer->write(layer, nullptr, 0);
  vc::mieru::Writer server;
  std::vector<uint8_t> frames;
  server.begin(key, frames);
  const char* why = "";
  uint32_t seq = 0;
  vc::testing::each_payload(data + 1, size - 1, 0, [&](const uint8_t* p, size_t n, uint8_t lead) {
    vc::mieru::SegmentFields f;
    f.type = (lead & 1) != 0 ? vc::mieru::kData : vc::mieru::kOpenSession;
    f.seq = seq++;
    server.segment(f, p, n, frames, &why);
  });
  inner->incoming.assign(frames.begin(), frames.end());
  uint8_t buf[1024];
  for (int i = 0; i < 10000 && layer->read(layer, buf, sizeof buf) > 0; ++i) {
  }
  layer->close(layer);
  return 0;
}
