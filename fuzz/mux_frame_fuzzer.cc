// Mux.Cool frames from a server: the pure frame reader over the whole input,
// then a session over an in-memory carrier holding the input, with two
// sub-streams read in the order and sizes the first byte picks.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "testing/memory_layer.h"
#include "transport/mux.h"
#include "transport/mux_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  for (size_t at = 0; at < n;) {
    vc::mux::Frame f;
    if (vc::mux::parse_frame(in + at, n - at, f) != vc::mux::Parse::frame) break;
    if (f.size == 0 || f.size > n - at) __builtin_trap();
    at += f.size;
  }

  auto* carrier = new vc::testing::MemoryLayer;
  carrier->incoming.assign(reinterpret_cast<const char*>(in), n);
  carrier->read_step = 1 + (mode >> 3) * 61;
  carrier->at_end = true;
  vc::mux::Pool pool;
  vc_stream_t* a = vc::mux::add(&pool, carrier->record(), "fuzz.example", 443, 2, "user");
  if (a == nullptr) return 0;
  vc_stream_t* b = pool.open("fuzz.example", 443, 2, "user");
  vc_target_t t{};
  vc::make_target("example.com", 80, false, t);
  vc_mux_set_target(a, &t);
  const uint8_t hello[] = "hello";
  a->write(a, hello, 5);
  uint8_t buf[512];
  for (int i = 0; i < 4096; ++i) {
    vc_stream_t* s = (b != nullptr && ((mode >> (i % 3)) & 1)) ? b : a;
    ssize_t r = s->read(s, buf, (mode & 4) ? 7 : sizeof buf);
    if (r < 0 && s == a) break;
    if (r == 0 && carrier->incoming.empty()) break;
  }
  if (b != nullptr) b->close(b);
  a->close(a);
  return 0;
}
