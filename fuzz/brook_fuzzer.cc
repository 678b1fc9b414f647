// Brook on untrusted bytes: raw server bytes into the fragment reader, and
// well-sealed server fragments with arbitrary payloads through a TCP and a
// UDP client layer. Nothing may crash or overrun.
#include <cstdint>
#include <vector>

#include "protocol/brook.h"
#include "protocol/brook_codec.h"
#include "testing/memory_layer.h"

namespace {

const uint8_t kPassword[] = {'f', 'u', 'z', 'z'};

void through_layer(bool datagram, const uint8_t* data, size_t size) {
  auto* inner = new vc::testing::MemoryLayer();
  vc_stream_t* layer = vc_brook_new(inner->record(), "fuzz");
  vc_target_t t{};
  vc::make_target("127.0.0.1", 53, datagram, t);
  vc_brook_set_target(layer, &t);
  layer->start(layer);
  vc::brook::Writer server(kPassword, sizeof kPassword);
  std::vector<uint8_t> frames;
  server.begin(frames);
  const char* why = "";
  size_t at = 0;
  while (at < size) {
    size_t n = std::min<size_t>(size_t{1} + data[at], size - at - 1);
    if (n == 0) break;
    server.fragment(data + at + 1, n, frames, &why);
    at += 1 + n;
  }
  inner->incoming.assign(frames.begin(), frames.end());
  inner->read_step = 1 + size % 300;
  uint8_t buf[2048];
  for (int i = 0; i < 10000 && layer->read(layer, buf, datagram ? sizeof buf : 100) > 0; ++i) {
  }
  layer->close(layer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: {
      vc::brook::Reader reader(kPassword, sizeof kPassword);
      std::vector<uint8_t> payload;
      size_t at = 1;
      while (at < size) {
        size_t n = std::min({reader.room(), size - at, size_t{1} + data[at] % 64});
        reader.feed(data + at, n);
        at += n;
        if (reader.next(payload) == vc::brook::Reader::Result::error) break;
      }
      break;
    }
    case 1: through_layer(false, data + 1, size - 1); break;
    default: through_layer(true, data + 1, size - 1); break;
  }
  return 0;
}
