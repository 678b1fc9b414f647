// Brook on untrusted bytes: raw server bytes into the fragment reader, and
// well-sealed server fragments with arbitrary payloads through a TCP and a
// UDP client layer. Nothing may crash or overrun.
#include <cstdint>
#include <vector>

#include "protocol/brook.h"
#include "protocol/brook_codec.h"
#include "testing/framed_peer.h"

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
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: {
      vc::brook::Reader reader(kPassword, sizeof kPassword);
      std::vector<uint8_t> payload;
      vc::testing::feed_in_pieces(reader, data + 1, size - 1, [&](vc::brook::Reader& r) {
        return r.next(payload) == vc::brook::Reader::Result::error;
      });
      break;
    }
    case 1: through_layer(false, data + 1, size - 1); break;
    default: through_layer(true, data + 1, size - 1); break;
  }
  return 0;
}
