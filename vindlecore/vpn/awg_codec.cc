#include "vpn/awg_codec.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/md5.h>
#include <openssl/mem.h>

#include "common/byte_order.h"
#include "common/log.h"
#include "vpn/wireguard/wg_crypto.h"

namespace vc::vpn {
namespace {

constexpr size_t kMaxDatagram = 2048;

bool all_zero(const uint8_t* p, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

// Message length by type (1..4); data messages are "at least" 32.
constexpr size_t kLen[4] = {148, 92, 64, 32};

}  // namespace

void AwgCodec::configure(const vc_outbound_t& o, const uint8_t own_private[32], const uint8_t*) {
  header_obfs_ = o.has_header_obfs != 0;
  awg_ = false;
  if (header_obfs_) {
    MD5_CTX md5;
    MD5_Init(&md5);
    MD5_Update(&md5, kObfsLabel, sizeof kObfsLabel - 1);
    MD5_Update(&md5, o.header_obfs.data(), o.header_obfs.size());
    MD5_Final(xor_key_, &md5);
    vc_log(2, "[WG-NS] header obfuscation on");
    if (o.awg_enabled != 0) vc_log(3, "[WG-NS] warning: AmneziaWG settings ignored while header obfuscation is on");
    return;
  }
  if (o.awg_enabled == 0) return;
  awg_ = true;
  jc_ = o.awg_jc;
  jmin_ = o.awg_jmin;
  jmax_ = o.awg_jmax;
  s_[0] = o.awg_s1;
  s_[1] = o.awg_s2;
  s_[2] = o.awg_s3;
  s_[3] = o.awg_s4;
  for (int i = 0; i < 4; ++i) {
    hmin_[i] = o.awg_h_min[i];
    hmax_[i] = o.awg_h_max[i];
  }
  vc_logf(2, "[WG-NS] AmneziaWG obfuscation on: Jc=%u Jmin=%u Jmax=%u S=%u,%u,%u,%u H=%u,%u,%u,%u", jc_, jmin_, jmax_,
          s_[0], s_[1], s_[2], s_[3], hmin_[0], hmin_[1], hmin_[2], hmin_[3]);
  uint8_t own_public[32];
  wg::x25519_base(own_public, own_private);
  static const uint8_t kLabel[8] = {'m', 'a', 'c', '1', '-', '-', '-', '-'};
  wg::hash(own_mac1_key_, kLabel, 8, own_public, 32);
}

bool AwgCodec::encode(const uint8_t* msg, size_t length, Emit emit, void* ctx) const {
  uint8_t out[kMaxDatagram + 256];
  if (header_obfs_ && length >= 9) {
    if (length > kMaxDatagram) return false;
    memcpy(out, msg, length);
    if (((out[0] == 1 && length == kLen[0]) || (out[0] == 2 && length == kLen[1])) && all_zero(out + length - 16, 16))
      arc4random_buf(out + length - 16, 16);
    size_t n = length < 16 ? length : 16;
    for (size_t i = 0; i < n; ++i) out[i] ^= xor_key_[i];
    emit(ctx, out, length);
    return true;
  }
  if (!awg_ || length <= 3) {
    emit(ctx, msg, length);
    return true;
  }
  // Data and cookie replies carry the plain type; handshake messages come
  // with their header picked already, told apart by their fixed sizes.
  uint32_t head = load_le32(msg);
  uint8_t type = head == 3 || head == 4 ? static_cast<uint8_t>(head)
                 : length == kLen[0]    ? 1
                 : length == kLen[1]    ? 2
                                        : 0;
  if (type == 1 && jc_ > 0) {
    uint8_t junk[kMaxDatagram];
    for (uint16_t i = 0; i < jc_; ++i) {
      size_t n = jmax_ > jmin_ ? jmin_ + arc4random_uniform(static_cast<uint32_t>(jmax_ - jmin_)) : jmin_;
      if (n > sizeof junk) n = sizeof junk;
      arc4random_buf(junk, n);
      emit(ctx, junk, n);
    }
  }
  size_t pad = type >= 1 && type <= 4 ? s_[type - 1] : 0;
  if (pad + length > sizeof out) return false;
  arc4random_buf(out, pad);
  memcpy(out + pad, msg, length);
  if (type == 3 || type == 4) store_le32(out + pad, pick_header(type));
  emit(ctx, out, pad + length);
  return true;
}

uint32_t AwgCodec::pick_header(uint8_t type) const {
  if (!awg_ || type < 1 || type > 4) return type;
  uint32_t lo = hmin_[type - 1], hi = hmax_[type - 1];
  return hi > lo ? lo + arc4random_uniform(hi - lo) : lo;
}

long AwgCodec::decode(uint8_t* b, size_t n) const {
  if (header_obfs_) {
    if (n >= 9) {
      size_t k = n < 16 ? n : 16;
      for (size_t i = 0; i < k; ++i) b[i] ^= xor_key_[i];
    }
    return static_cast<long>(n);
  }
  if (!awg_) return static_cast<long>(n);
  int type = 0;
  size_t pad = 0;
  for (int t = 1; t <= 4 && type == 0; ++t) {
    size_t s = s_[t - 1];
    size_t want = kLen[t - 1] + s;
    bool size_ok = t == 4 ? n >= want : n == want;
    if (!size_ok) continue;
    uint32_t v = load_le32(b + s);
    if (v >= hmin_[t - 1] && v <= hmax_[t - 1]) {
      type = t;
      pad = s;
    }
  }
  if (type == 0) return -1;
  size_t len = n - pad;
  uint8_t* m = b + pad;
  if (type == 1 || type == 2) {
    // mac1 as the peer made it, over the disguised message, with our key.
    uint8_t want[16];
    wg::mac16(want, own_mac1_key_, 32, m, len - 32);
    if (CRYPTO_memcmp(want, m + len - 32, 16) != 0) return -1;
  }
  memmove(b, m, len);
  b[0] = static_cast<uint8_t>(type);
  b[1] = b[2] = b[3] = 0;
  if (type == 1 || type == 2) wg::mac16(b + len - 32, own_mac1_key_, 32, b, len - 32);
  return static_cast<long>(len);
}

}  // namespace vc::vpn
