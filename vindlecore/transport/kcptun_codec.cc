#include "transport/kcptun_codec.h"

#include <openssl/evp.h>
#include <string.h>
#include <strings.h>
#include <zlib.h>

#include "common/byte_order.h"

namespace vc::kcptun {
namespace {

// The initial vector kcp-go uses for its block-cipher packets.
constexpr uint8_t kInitialVector[16] = {167, 115, 79, 156, 18, 172, 27, 1, 164, 21, 242, 193, 252, 120, 230, 107};

void cfb(const AES_KEY& key, uint8_t* p, size_t n, int direction) {
  uint8_t iv[16];
  memcpy(iv, kInitialVector, sizeof iv);
  int num = 0;
  AES_cfb128_encrypt(p, p, n, &key, iv, &num, direction);
}

uint32_t crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

}  // namespace

bool derive_key(const char* text, AES_KEY& key) {
  if (text == nullptr) text = "";
  uint8_t raw[32];
  static const char kSalt[] = "kcp-go";
  if (PKCS5_PBKDF2_HMAC_SHA1(text, strlen(text), reinterpret_cast<const uint8_t*>(kSalt), sizeof kSalt - 1, 4096,
                             sizeof raw, raw) != 1)
    return false;
  bool ok = AES_set_encrypt_key(raw, 256, &key) == 0;
  memset(raw, 0, sizeof raw);
  return ok;
}

size_t seal(const AES_KEY& key, const uint8_t nonce[16], uint32_t id, const uint8_t* kcp, size_t n, uint8_t* out) {
  if (n == 0 || n > kMaxKcpBytes) return 0;
  memcpy(out, nonce, 16);
  store_le32(out + 20, id);
  store_le16(out + 24, kTypeData);
  store_le16(out + 26, static_cast<uint32_t>(n + 2));
  memcpy(out + kHeaderSize, kcp, n);
  size_t total = kHeaderSize + n;
  store_le32(out + 16, crc(out + 20, total - 20));
  cfb(key, out, total, AES_ENCRYPT);
  return total;
}

bool open(const AES_KEY& key, uint8_t* d, size_t n, const uint8_t** kcp, size_t* kcp_len) {
  if (n < kHeaderSize) return false;
  cfb(key, d, n, AES_DECRYPT);
  if (load_le32(d + 16) != crc(d + 20, n - 20)) return false;
  if (load_le16(d + 24) != kTypeData) return false;
  size_t size = load_le16(d + 26);
  if (size < 2 || size - 2 > n - kHeaderSize) return false;
  *kcp = d + kHeaderSize;
  *kcp_len = size - 2;
  return true;
}

uint32_t fec_id(uint64_t counter, int data_shards, int parity_shards) {
  uint64_t d = data_shards > 0 ? static_cast<uint64_t>(data_shards) : 1;
  uint64_t p = parity_shards > 0 ? static_cast<uint64_t>(parity_shards) : 0;
  return static_cast<uint32_t>(counter % d + (counter / d) * (d + p));
}

int clamped_mtu(int mtu) {
  if (mtu < 1) return 1350;
  return mtu > 1500 ? 1500 : mtu;
}

int kcp_mtu(int mtu) {
  int m = clamped_mtu(mtu);
  if (m < 92) m = 92;
  return m - static_cast<int>(kHeaderSize);
}

Mode mode_for(const char* name) {
  if (name != nullptr && strcasecmp(name, "normal") == 0) return {0, 40, 2, 1};
  if (name != nullptr && strcasecmp(name, "fast") == 0) return {0, 30, 2, 1};
  if (name != nullptr && strcasecmp(name, "fast3") == 0) return {1, 10, 2, 1};
  return {1, 20, 2, 1};
}

void smux_header(uint8_t command, uint16_t length, uint32_t stream_id, uint8_t out[kSmuxHeader]) {
  out[0] = kSmuxVersion;
  out[1] = command;
  store_le16(out + 2, length);
  store_le32(out + 4, stream_id);
}

long smux_read(const uint8_t* p, size_t n, SmuxFrame& frame) {
  if (n < 1) return kSmuxIncomplete;
  if (p[0] != kSmuxVersion) return kSmuxBadVersion;
  if (n < kSmuxHeader) return kSmuxIncomplete;
  frame.command = p[1];
  frame.length = static_cast<uint16_t>(load_le16(p + 2));
  frame.stream_id = load_le32(p + 4);
  if (n < kSmuxHeader + frame.length) return kSmuxIncomplete;
  frame.payload = p + kSmuxHeader;
  return static_cast<long>(kSmuxHeader + frame.length);
}

}  // namespace vc::kcptun
