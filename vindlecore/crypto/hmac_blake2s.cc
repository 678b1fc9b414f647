#include "crypto/hmac_blake2s.h"

#include <openssl/mem.h>

#include <algorithm>
#include <cstring>

#include "crypto/blake2.h"

namespace vc {

namespace {

constexpr std::size_t kBlock = 64;

// The KDF chain up to n outputs (n 1..3).
template <std::size_t N>
std::array<Key32, N> chain(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> t0 = hmac_blake2s(chaining_key, input);
  std::array<Key32, N> out{};
  std::uint8_t block[33];
  std::size_t previous = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) std::memcpy(block, out[i - 1].data(), 32);
    previous = i > 0 ? 32 : 0;
    block[previous] = static_cast<std::uint8_t>(i + 1);
    std::vector<std::uint8_t> t = hmac_blake2s(t0, std::span<const std::uint8_t>(block, previous + 1));
    std::copy(t.begin(), t.end(), out[i].begin());
    OPENSSL_cleanse(t.data(), t.size());
  }
  OPENSSL_cleanse(t0.data(), t0.size());
  OPENSSL_cleanse(block, sizeof block);
  return out;
}

}  // namespace

std::vector<std::uint8_t> hmac_blake2s(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                                       std::size_t out_len) {
  std::uint8_t k[kBlock] = {};
  if (key.size() > kBlock) {
    std::vector<std::uint8_t> digest = Blake2s::hash(key);
    std::memcpy(k, digest.data(), digest.size());
    OPENSSL_cleanse(digest.data(), digest.size());
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  std::uint8_t pad[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  Blake2s inner(32);
  inner.update(pad);
  inner.update(data);
  std::vector<std::uint8_t> inner_digest = inner.finalize();
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  Blake2s outer(out_len);
  outer.update(pad);
  outer.update(inner_digest);
  std::vector<std::uint8_t> out = outer.finalize();
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner_digest.data(), inner_digest.size());
  return out;
}

Key32 kdf1(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> input) {
  return chain<1>(chaining_key, input)[0];
}

std::array<Key32, 2> kdf2(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> input) {
  return chain<2>(chaining_key, input);
}

std::array<Key32, 3> kdf3(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> input) {
  return chain<3>(chaining_key, input);
}

}  // namespace vc
