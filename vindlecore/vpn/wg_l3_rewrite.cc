#include "vpn/wg_l3_rewrite.h"

#include <string.h>

#include "common/byte_order.h"

namespace vc::vpn {
namespace {

// RFC 1624, eqn. 3: HC' = ~(~HC + ~m + m') for one changed 16-bit word.
uint16_t update(uint16_t checksum, uint16_t old_word, uint16_t new_word) {
  uint32_t sum = static_cast<uint16_t>(~checksum) + static_cast<uint16_t>(~old_word) + new_word;
  sum = (sum & 0xffff) + (sum >> 16);
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Clamps the MSS option of a SYN in place; returns the old and new value
// (equal when nothing changed).
void clamp_mss(uint8_t* tcp, size_t tcp_len, uint16_t limit, uint16_t* old_v, uint16_t* new_v, size_t* at) {
  *old_v = *new_v = 0;
  *at = 0;
  if (tcp_len < 20 || (tcp[13] & 0x02) == 0) return;
  size_t hl = static_cast<size_t>(tcp[12] >> 4) * 4;
  if (hl < 24 || hl > tcp_len) return;
  for (size_t i = 20; i < hl;) {
    uint8_t kind = tcp[i];
    if (kind == 0) return;
    if (kind == 1) {
      ++i;
      continue;
    }
    if (i + 1 >= hl) return;
    uint8_t len = tcp[i + 1];
    if (len < 2 || i + len > hl) return;
    if (kind == 2 && len == 4) {
      uint16_t v = load_be16(tcp + i + 2);
      if (v > limit) {
        *old_v = v;
        *new_v = limit;
        *at = i + 2;
      }
      return;
    }
    i += len;
  }
}

}  // namespace

bool l3_rewrite(uint8_t* p, size_t n, uint32_t address, L3Side side, uint16_t mss_limit) {
  if (n < 20 || (p[0] >> 4) != 4) return false;
  size_t hl = static_cast<size_t>(p[0] & 15) * 4;
  if (hl < 20 || hl > n) return false;
  uint8_t* field = p + (side == L3Side::kSource ? 12 : 16);
  uint8_t old_addr[4], new_addr[4];
  memcpy(old_addr, field, 4);
  memcpy(new_addr, &address, 4);
  memcpy(field, new_addr, 4);
  uint16_t ipsum = load_be16(p + 10);
  for (int w = 0; w < 2; ++w) ipsum = update(ipsum, load_be16(old_addr + 2 * w), load_be16(new_addr + 2 * w));
  store_be16(p + 10, ipsum);

  bool first_fragment = (load_be16(p + 6) & 0x1fff) == 0;
  if (!first_fragment) return true;
  uint8_t proto = p[9];
  uint8_t* t = p + hl;
  size_t tlen = n - hl;
  size_t sum_at = proto == 6 ? 16 : proto == 17 ? 6 : 0;
  if (sum_at == 0 || tlen < sum_at + 2) return true;
  uint16_t tsum = load_be16(t + sum_at);
  if (proto == 17 && tsum == 0) return true;  // no UDP checksum: none to keep
  for (int w = 0; w < 2; ++w) tsum = update(tsum, load_be16(old_addr + 2 * w), load_be16(new_addr + 2 * w));
  if (proto == 6 && mss_limit != 0) {
    uint16_t old_v, new_v;
    size_t at;
    clamp_mss(t, tlen, mss_limit, &old_v, &new_v, &at);
    if (at != 0) {
      // The option may sit at an odd offset: update every word it touches.
      size_t from = at & ~size_t{1}, to = (at + 3) & ~size_t{1};
      uint8_t before[4] = {};
      memcpy(before, t + from, to - from);
      store_be16(t + at, new_v);
      for (size_t w = from; w < to; w += 2) tsum = update(tsum, load_be16(before + (w - from)), load_be16(t + w));
    }
  }
  if (proto == 17 && tsum == 0) tsum = 0xffff;
  store_be16(t + sum_at, tsum);
  return true;
}

}  // namespace vc::vpn
