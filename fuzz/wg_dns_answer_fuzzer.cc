// Answers to the WireGuard outbound's in-tunnel name lookups.
#include <cstddef>
#include <cstdint>

#include "vpn/wg_dns_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1500) return 0;
  vc::vpn::InnerAddr out;
  uint32_t ttl = 0;
  uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  vc::vpn::dns_parse_answer(data, size, id, "svc.test", 1, &out, &ttl);
  vc::vpn::dns_parse_answer(data, size, id, "example.com", 28, &out, &ttl);
  return 0;
}
