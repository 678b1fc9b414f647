// The KCPTUN readers: a received datagram opened (and, once sealed with the
// same key, opened back), and the smux frame reader over the same bytes.
#include <stddef.h>
#include <stdint.h>

#include <string.h>

#include <vector>

#include "transport/kcptun_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AES_KEY key;
  static bool ready = vc::kcptun::derive_key("fuzz", key);
  if (!ready) return 0;
  std::vector<uint8_t> d(data, data + size);
  const uint8_t* kcp = nullptr;
  size_t kcp_len = 0;
  vc::kcptun::open(key, d.data(), d.size(), &kcp, &kcp_len);

  if (size > 0 && size <= vc::kcptun::kMaxKcpBytes) {
    uint8_t packet[vc::kcptun::kHeaderSize + vc::kcptun::kMaxKcpBytes];
    const uint8_t nonce[16] = {};
    size_t n = vc::kcptun::seal(key, nonce, 0, data, size, packet);
    if (!vc::kcptun::open(key, packet, n, &kcp, &kcp_len) || kcp_len != size || memcmp(kcp, data, size) != 0)
      __builtin_trap();
  }

  size_t at = 0;
  vc::kcptun::SmuxFrame f{};
  long used;
  while ((used = vc::kcptun::smux_read(data + at, size - at, f)) > 0) at += static_cast<size_t>(used);
  return 0;
}
