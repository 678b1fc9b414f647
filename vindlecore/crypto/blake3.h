#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vc {

// BLAKE3: plain hashing, keyed hashing and key derivation, with output of any
// length (extendable output). Portable single-threaded implementation.
class Blake3 {
 public:
  static constexpr size_t kKeyLen = 32;
  static constexpr size_t kOutLen = 32;
  static constexpr size_t kBlockLen = 64;
  static constexpr size_t kChunkLen = 1024;

  // Plain hash.
  Blake3();
  // Keyed hash with a 32-byte key.
  explicit Blake3(std::span<const std::uint8_t, kKeyLen> key);
  // Key derivation: the context string selects the derived key's purpose; feed
  // the key material through update().
  static Blake3 deriveKey(std::string_view context);

  ~Blake3();
  Blake3(const Blake3&) = default;
  Blake3& operator=(const Blake3&) = default;

  void update(std::span<const std::uint8_t> data);
  // Writes out.size() bytes of output; may be called more than once and does not
  // change the hasher's state. `seek` starts the output stream at that offset.
  void finalize(std::span<std::uint8_t> out, std::uint64_t seek = 0) const;

  // One-shot helpers.
  static std::array<std::uint8_t, kOutLen> hash(std::span<const std::uint8_t> data);
  static void hash(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
  static void keyedHash(std::span<const std::uint8_t, kKeyLen> key, std::span<const std::uint8_t> data,
                        std::span<std::uint8_t> out);
  static void deriveKey(std::string_view context, std::span<const std::uint8_t> material,
                        std::span<std::uint8_t> out);

 private:
  struct ChunkState {
    std::uint32_t cv[8];
    std::uint64_t counter = 0;
    std::uint8_t block[kBlockLen] = {};
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;
    std::uint32_t flags = 0;
  };
  struct Output {
    std::uint32_t cv[8];
    std::uint8_t block[kBlockLen];
    std::uint64_t counter;
    std::uint32_t block_len;
    std::uint32_t flags;
  };

  Blake3(const std::uint32_t key_words[8], std::uint32_t flags);
  void resetChunk(std::uint64_t counter);
  size_t chunkLen() const;
  void chunkUpdate(const std::uint8_t* data, size_t len);
  Output chunkOutput() const;
  void pushCv(const std::uint32_t cv[8], std::uint64_t total_chunks);

  std::uint32_t key_[8];
  std::uint32_t flags_;
  ChunkState chunk_;
  std::uint32_t cv_stack_[54][8];
  std::uint8_t cv_stack_len_ = 0;
};

}  // namespace vc
