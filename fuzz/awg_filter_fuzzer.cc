// The receive filter of disguised WireGuard datagrams (AmneziaWG and header
// obfuscation): whatever arrives, the result is a drop or a message inside
// the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vpn/awg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65535) return 0;
  static const uint8_t kOwn[32] = {1, 2, 3};
  static const uint8_t kPeer[32] = {9, 8, 7};
  vc_outbound_t o{};
  // The first byte picks the disguise; the rest is the datagram.
  if (data[0] & 1) {
    o.has_header_obfs = 1;
    o.header_obfs = "fuzz";
  } else {
    o.awg_enabled = 1;
    o.awg_s1 = data[0] & 0x1e;
    o.awg_s2 = 3;
    o.awg_s3 = 0;
    o.awg_s4 = data[0] >> 4;
    const uint32_t lo[4] = {5, 6, 7, 100}, hi[4] = {5, 60, 7, 200};
    memcpy(o.awg_h_min, lo, sizeof lo);
    memcpy(o.awg_h_max, hi, sizeof hi);
  }
  vc::vpn::AwgCodec codec;
  codec.configure(o, kOwn, kPeer);
  std::vector<uint8_t> buf(data + 1, data + size);
  long n = codec.decode(buf.data(), buf.size());
  if (n > static_cast<long>(buf.size())) __builtin_trap();
  if (n > 0 && !codec.header_obfuscation() && (buf[0] < 1 || buf[0] > 4)) __builtin_trap();
  return 0;
}
