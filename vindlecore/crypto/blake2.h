#pragma once

#include <stddef.h>
#include <stdint.h>

// One-shot BLAKE2 digests (RFC 7693, sequential mode, no salt or
// personalisation). Each call hashes one contiguous input.

#ifdef __cplusplus
extern "C" {
#endif

// BLAKE2s: out_len 1..32, key_len 0..32 (key may be null when key_len is 0,
// data may be null when data_len is 0). Returns 0, or -1 on bad lengths
// without writing anything.
int vc_blake2s(uint8_t* out, size_t out_len, const uint8_t* key, size_t key_len, const uint8_t* data,
               size_t data_len);

// Unkeyed BLAKE2b: out_len 1..64. Returns 0, or -1 when out is null, the length
// is out of range, or data is null with data_len above 0.
int vc_blake2b(uint8_t* out, size_t out_len, const uint8_t* data, size_t data_len);

#ifdef __cplusplus
}

#include <span>
#include <vector>

#include "crypto/blake2_core.h"

namespace vc {

// Incremental BLAKE2s (RFC 7693). A copy carries the whole state. Output
// lengths 1..32 (others are clamped); a key of up to 64 bytes (the standard
// keyed form takes up to 32) is zero-padded to the first block.
class Blake2s {
 public:
  explicit Blake2s(size_t out_len = 32, std::span<const uint8_t> key = {});
  // Any number of calls, any lengths (zero included).
  void update(std::span<const uint8_t> data);
  // The digest; the state is spent afterwards.
  std::vector<uint8_t> finalize();
  static std::vector<uint8_t> hash(std::span<const uint8_t> data, std::span<const uint8_t> key = {},
                                   size_t out_len = 32);

 private:
  detail::Blake2<detail::Blake2sTraits> state_;
};

}  // namespace vc
#endif
