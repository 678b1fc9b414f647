// AnyTLS server frames on untrusted bytes: delivered in slices to a stream,
// then whatever is left drained through the idle-pool check.
#include <cstdint>
#include <string>

#include "framed_fuzz.h"
#include "protocol/anytls.h"
#include "testing/memory_layer.h"

namespace {
uint64_t g_now = 0;
uint64_t fuzz_clock() { return g_now; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vc::anytls::Pool pool(&fuzz_clock);
  auto* inner = new vc::testing::MemoryLayer();
  vc_stream_t* s = vc::anytls::open_new(&pool, vc::StreamPtr(inner->record()), "fuzz", 443, "pw");
  if (s == nullptr) return 0;
  aim_and_start(s, &vc_anytls_set_target, "example.com", 80, false);
  size_t half = (size - 1) / 2;
  inner->incoming.assign(reinterpret_cast<const char*>(data + 1), half);
  inner->read_step = 1 + data[0];
  uint8_t buf[4096];
  for (int i = 0; i < 100000 && s->read(s, buf, sizeof buf) > 0; ++i) {
  }
  bool pooled = false;
  s->close(s);
  pooled = pool.idle() == 1;
  if (pooled) {
    // The same connection now idle: the rest arrives while it waits.
    inner->incoming.assign(reinterpret_cast<const char*>(data + 1 + half), size - 1 - half);
    vc_stream_t* again = vc::anytls::open_pooled(pool, "fuzz", 443, "pw");
    if (again != nullptr) again->close(again);
  }
  pool.drop_all(false);
  return 0;
}
