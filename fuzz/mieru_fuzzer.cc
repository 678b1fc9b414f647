// Mieru on untrusted bytes: raw server bytes into the segment reader, and
// well-sealed server segments with arbitrary payloads (the SOCKS5 reply and
// data) through the client layer. Nothing may crash or overrun.
#include <cstdint>
#include <vector>

#include "protocol/mieru.h"
#include "protocol/mieru_codec.h"
#include "testing/memory_layer.h"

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
    size_t at = 1;
    while (at < size) {
      size_t n = std::min({reader.room(), size - at, size_t{1} + data[at] % 128});
      reader.feed(data + at, n);
      at += n;
      if (reader.next(&type, payload) == vc::mieru::Reader::Result::error) break;
    }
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
  size_t at = 1;
  uint32_t seq = 0;
  while (at < size) {
    size_t n = std::min<size_t>(data[at], size - at - 1);
    vc::mieru::SegmentFields f;
    f.type = (data[at] & 1) != 0 ? vc::mieru::kData : vc::mieru::kOpenSession;
    f.seq = seq++;
    server.segment(f, data + at + 1, n, frames, &why);
    at += 1 + n;
  }
  inner->incoming.assign(frames.begin(), frames.end());
  uint8_t buf[1024];
  for (int i = 0; i < 10000 && layer->read(layer, buf, sizeof buf) > 0; ++i) {
  }
  layer->close(layer);
  return 0;
}
