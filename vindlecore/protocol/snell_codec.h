// Snell framing without I/O. Each direction starts with a 16-byte salt; its
// key is Argon2id(psk, salt) cut to 16 bytes. A frame is
//   seal(header) [padding ⇄ seal(payload)]
// where the 7-byte header is 4, 0, 0, padding length (2, big-endian),
// payload length (2, big-endian), both sealed with AES-128-GCM under a
// 12-byte little-endian counter nonce that starts at zero and moves on after
// every seal or open. Padding (only on a direction's first frame) is mixed
// into the sealed payload by exchanging every even-index byte below both
// lengths, then sent first. A frame with no payload and no padding ends the
// direction. The writer and reader serve both ends (the tests run a server
// with them).
#pragma once

#include <openssl/aead.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "protocol/bounded_reader.h"
#include "protocol/counter_aead.h"

namespace vc::snell {

inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kKeySize = 16;
inline constexpr size_t kTag = 16;
inline constexpr size_t kHeaderSize = 7;
inline constexpr size_t kSealedHeader = kHeaderSize + kTag;
inline constexpr size_t kMaxChunk = 16383;
inline constexpr size_t kMaxPadding = 511;
// The largest padding plus payload a frame may declare.
inline constexpr size_t kMaxFrameBody = 16958;
// Raw bytes the reader may hold: the salt and one whole frame.
inline constexpr size_t kReadAhead = 16980;

// Argon2id (ops 3, memory 8192 bytes) of the key with the salt; the first 16
// bytes of its 32-byte output. False when libsodium fails.
bool derive_key(const uint8_t* psk, size_t psk_len, const uint8_t salt[kSaltSize], uint8_t key[kKeySize]);

// One direction's AEAD and counter nonce: AES-128-GCM, all 12 bytes count
// from zero.
class Cipher : public CounterAead {
 public:
  bool init(const uint8_t key[kKeySize]) {
    static constexpr uint8_t kZero[kNonceSize] = {};
    return CounterAead::init(EVP_aead_aes_128_gcm(), key, kKeySize, kZero, kNonceSize);
  }
};

// The even-index exchange between padding and a sealed payload (its own inverse).
void mix_padding(uint8_t* padding, size_t padding_len, uint8_t* sealed, size_t sealed_len);

// Sends frames of one direction.
class Writer {
 public:
  Writer(const uint8_t* psk, size_t psk_len) : psk_(psk, psk_len) {}
  // Appends one frame for a chunk of at most kMaxChunk bytes. The first frame
  // is preceded by the salt and carries `first_padding` random bytes unless
  // the chunk is empty. False when a chunk is too long or crypto fails.
  bool frame(const uint8_t* chunk, size_t len, std::vector<uint8_t>& out);
  // Appends as many frames as it takes for len bytes (one empty frame for 0).
  bool frames(const uint8_t* bytes, size_t len, std::vector<uint8_t>& out);
  // The padding of the first frame; drawn at random (256..511) unless set.
  void set_first_padding(uint16_t n) { first_padding_ = n > kMaxPadding ? kMaxPadding : n; }
  uint16_t first_padding() const { return first_padding_; }
  bool started() const { return cipher_.ready(); }

 private:
  bool begin(std::vector<uint8_t>& out);
  DirectionSecret psk_;
  Cipher cipher_;
  uint16_t first_padding_ = 0;
  bool padded_ = false;
};

enum class ReadResult { need_more, payload, end, error };

// Reads frames of one direction from raw bytes.
class Reader : public BoundedReader<ReadResult, kReadAhead> {
 public:
  using Result = ReadResult;
  Reader(const uint8_t* psk, size_t psk_len) : psk_(psk, psk_len) {}
  // The next frame: payload (its bytes in `payload`), end (an empty frame),
  // need_more, or error with a reason in error().
  Result next(std::vector<uint8_t>& payload);

 private:
  DirectionSecret psk_;
  Cipher cipher_;
  bool header_parsed_ = false;
  size_t padding_ = 0;
  size_t length_ = 0;
};

}  // namespace vc::snell
