// Primitives of the WireGuard protocol: BLAKE2s hashes and MACs, HMAC over
// BLAKE2s, X25519 and the AEADs (ChaCha20-Poly1305, XChaCha20-Poly1305,
// AES-128-GCM), all from BoringSSL and the engine's BLAKE2s.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <openssl/aead.h>

namespace vc::wg {

constexpr size_t kKeyLen = 32;
constexpr size_t kTagLen = 16;

// Overwrites secrets so the compiler cannot drop the stores.
void wipe(void* p, size_t n);

// HASH(a ‖ b ‖ c): BLAKE2s-256 over the concatenation (pieces may be empty).
void hash(uint8_t out[32], const uint8_t* a, size_t an, const uint8_t* b = nullptr, size_t bn = 0);
// MAC: keyed BLAKE2s with a 16-byte output; MAC24 with a 24-byte one.
void mac16(uint8_t out[16], const uint8_t* key, size_t key_len, const uint8_t* data, size_t n);
void mac24(uint8_t out[24], const uint8_t* key, size_t key_len, const uint8_t* data, size_t n);
// HMAC (RFC 2104) over BLAKE2s-256 with a 32-byte key; data = a ‖ b.
void hmac(uint8_t out[32], const uint8_t key[32], const uint8_t* a, size_t an, const uint8_t* b = nullptr,
          size_t bn = 0);

// X25519 (RFC 7748), clamping applied to the scalar. Returns false for an
// all-zero shared secret.
bool x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]);
void x25519_base(uint8_t out_public[32], const uint8_t scalar[32]);
void random_bytes(uint8_t* out, size_t n);

// One-shot ChaCha20-Poly1305 with the WireGuard nonce (4 zero bytes, then
// the counter little-endian). seal writes n + 16 bytes; open reads n bytes
// (ciphertext and tag) and writes n - 16. Both may work in place.
void aead_seal(uint8_t* out, const uint8_t key[32], uint64_t counter, const uint8_t* in, size_t n,
               const uint8_t* ad, size_t ad_len);
bool aead_open(uint8_t* out, const uint8_t key[32], uint64_t counter, const uint8_t* in, size_t n,
               const uint8_t* ad, size_t ad_len);
void xaead_seal(uint8_t* out, const uint8_t key[32], const uint8_t nonce[24], const uint8_t* in, size_t n,
                const uint8_t* ad, size_t ad_len);
bool xaead_open(uint8_t* out, const uint8_t key[32], const uint8_t nonce[24], const uint8_t* in, size_t n,
                const uint8_t* ad, size_t ad_len);

// A transport key kept initialised for the life of a session: the standard
// cipher (ChaCha20-Poly1305, nonce 0⁴ ‖ counter) or AES-128-GCM over the
// key's first 16 bytes (nonce counter ‖ 0⁴). Empty additional data.
class DataKey {
 public:
  DataKey(const uint8_t key[32], bool aes128gcm);
  ~DataKey();
  DataKey(const DataKey&) = delete;
  DataKey& operator=(const DataKey&) = delete;
  bool aes() const { return aes_; }
  // In place: n bytes at p become n bytes of ciphertext followed by the tag.
  bool seal(uint8_t* p, size_t n, uint64_t counter) const;
  // In place: n bytes (ciphertext and tag) become n - 16 plaintext bytes.
  bool open(uint8_t* p, size_t n, uint64_t counter) const;

 private:
  void nonce(uint8_t out[12], uint64_t counter) const;
  EVP_AEAD_CTX ctx_;
  bool aes_;
};

}  // namespace vc::wg
