// The L3 passthrough rewrite over arbitrary packets: it stays inside the
// packet and never grows it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vpn/wg_l3_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::vector<uint8_t> p(data, data + size);
  vc::vpn::l3_rewrite(p.data(), p.size(), 0x0200000a, vc::vpn::L3Side::kSource, 1380);
  vc::vpn::l3_rewrite(p.data(), p.size(), 0x010012c6, vc::vpn::L3Side::kDestination, 536);
  return 0;
}
