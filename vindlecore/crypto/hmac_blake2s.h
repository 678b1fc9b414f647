// HMAC (RFC 2104) over BLAKE2s-256 with any key length, and the key
// derivation chain the WireGuard handshake builds on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vc {

// Block size 64, inner digest 32: a key over 64 bytes is replaced by its
// BLAKE2s-256 digest first. out_len 1..32.
std::vector<std::uint8_t> hmac_blake2s(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                                       std::size_t out_len = 32);

using Key32 = std::array<std::uint8_t, 32>;

// τ0 = HMAC(chaining_key, input); τ1 = HMAC(τ0, 0x01); τ2 = HMAC(τ0, τ1 ‖ 0x02);
// τ3 = HMAC(τ0, τ2 ‖ 0x03). KDF1..KDF3 return the first 1..3 of them.
Key32 kdf1(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> input);
std::array<Key32, 2> kdf2(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> input);
std::array<Key32, 3> kdf3(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> input);

}  // namespace vc
