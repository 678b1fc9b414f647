#include "vpn/wireguard/wg_crypto.h"

#include <string.h>

#include <openssl/curve25519.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include "crypto/blake2.h"
#include "vpn/wireguard/wg_tunnel.h"

namespace vc::wg {

void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

void hash(uint8_t out[32], const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  uint8_t buf[256];
  if (an + bn <= sizeof buf) {
    if (an > 0) memcpy(buf, a, an);
    if (bn > 0) memcpy(buf + an, b, bn);
    vc_blake2s(out, 32, nullptr, 0, buf, an + bn);
    return;
  }
  // Larger inputs never come from the protocol's fixed-size fields.
  fatal("hash input too long");
}

void mac16(uint8_t out[16], const uint8_t* key, size_t key_len, const uint8_t* data, size_t n) {
  vc_blake2s(out, 16, key, key_len, data, n);
}

void mac24(uint8_t out[24], const uint8_t* key, size_t key_len, const uint8_t* data, size_t n) {
  vc_blake2s(out, 24, key, key_len, data, n);
}

void hmac(uint8_t out[32], const uint8_t key[32], const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  constexpr size_t kBlock = 64;
  uint8_t inner[kBlock + 64];
  uint8_t outer[kBlock + 32];
  if (an + bn > 64) fatal("hmac input too long");
  for (size_t i = 0; i < kBlock; ++i) {
    uint8_t k = i < 32 ? key[i] : 0;
    inner[i] = k ^ 0x36;
    outer[i] = k ^ 0x5c;
  }
  if (an > 0) memcpy(inner + kBlock, a, an);
  if (bn > 0) memcpy(inner + kBlock + an, b, bn);
  vc_blake2s(outer + kBlock, 32, nullptr, 0, inner, kBlock + an + bn);
  vc_blake2s(out, 32, nullptr, 0, outer, sizeof outer);
  wipe(inner, sizeof inner);
  wipe(outer, sizeof outer);
}

bool x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  return X25519(out, scalar, point) == 1;
}

void x25519_base(uint8_t out_public[32], const uint8_t scalar[32]) { X25519_public_from_private(out_public, scalar); }

void random_bytes(uint8_t* out, size_t n) { RAND_bytes(out, n); }

namespace {

bool one_shot(const EVP_AEAD* aead, bool seal, uint8_t* out, const uint8_t* key, size_t key_len,
              const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t n, const uint8_t* ad, size_t ad_len) {
  EVP_AEAD_CTX ctx;
  if (EVP_AEAD_CTX_init(&ctx, aead, key, key_len, kTagLen, nullptr) != 1) return false;
  size_t written = 0;
  int ok = seal ? EVP_AEAD_CTX_seal(&ctx, out, &written, n + kTagLen, nonce, nonce_len, in, n, ad, ad_len)
                : (n >= kTagLen && EVP_AEAD_CTX_open(&ctx, out, &written, n - kTagLen, nonce, nonce_len, in, n, ad, ad_len));
  EVP_AEAD_CTX_cleanup(&ctx);
  return ok == 1;
}

void counter_nonce(uint8_t out[12], uint64_t counter, bool aes) {
  memset(out, 0, 12);
  uint8_t* p = aes ? out : out + 4;
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(counter >> (8 * i));
}

}  // namespace

void aead_seal(uint8_t* out, const uint8_t key[32], uint64_t counter, const uint8_t* in, size_t n, const uint8_t* ad,
               size_t ad_len) {
  uint8_t nonce[12];
  counter_nonce(nonce, counter, false);
  if (!one_shot(EVP_aead_chacha20_poly1305(), true, out, key, 32, nonce, 12, in, n, ad, ad_len)) fatal("seal failed");
}

bool aead_open(uint8_t* out, const uint8_t key[32], uint64_t counter, const uint8_t* in, size_t n, const uint8_t* ad,
               size_t ad_len) {
  uint8_t nonce[12];
  counter_nonce(nonce, counter, false);
  return one_shot(EVP_aead_chacha20_poly1305(), false, out, key, 32, nonce, 12, in, n, ad, ad_len);
}

void xaead_seal(uint8_t* out, const uint8_t key[32], const uint8_t nonce[24], const uint8_t* in, size_t n,
                const uint8_t* ad, size_t ad_len) {
  if (!one_shot(EVP_aead_xchacha20_poly1305(), true, out, key, 32, nonce, 24, in, n, ad, ad_len)) fatal("seal failed");
}

bool xaead_open(uint8_t* out, const uint8_t key[32], const uint8_t nonce[24], const uint8_t* in, size_t n,
                const uint8_t* ad, size_t ad_len) {
  return one_shot(EVP_aead_xchacha20_poly1305(), false, out, key, 32, nonce, 24, in, n, ad, ad_len);
}

DataKey::DataKey(const uint8_t key[32], bool aes128gcm) : aes_(aes128gcm) {
  const EVP_AEAD* aead = aes_ ? EVP_aead_aes_128_gcm() : EVP_aead_chacha20_poly1305();
  if (EVP_AEAD_CTX_init(&ctx_, aead, key, aes_ ? 16 : 32, kTagLen, nullptr) != 1) fatal("AEAD key setup failed");
}

DataKey::~DataKey() { EVP_AEAD_CTX_cleanup(&ctx_); }

void DataKey::nonce(uint8_t out[12], uint64_t counter) const { counter_nonce(out, counter, aes_); }

bool DataKey::seal(uint8_t* p, size_t n, uint64_t counter) const {
  uint8_t iv[12];
  nonce(iv, counter);
  size_t tag_len = 0;
  return EVP_AEAD_CTX_seal_scatter(&ctx_, p, p + n, &tag_len, kTagLen, iv, 12, p, n, nullptr, 0, nullptr, 0) == 1;
}

bool DataKey::open(uint8_t* p, size_t n, uint64_t counter) const {
  if (n < kTagLen) return false;
  uint8_t iv[12];
  nonce(iv, counter);
  return EVP_AEAD_CTX_open_gather(&ctx_, p, iv, 12, p, n - kTagLen, p + n - kTagLen, kTagLen, nullptr, 0) == 1;
}

}  // namespace vc::wg
