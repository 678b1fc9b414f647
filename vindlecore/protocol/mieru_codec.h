// Mieru segments without I/O (TCP transport). A direction opens with a
// 24-byte nonce in the clear; each segment is a 32-byte metadata block sealed
// with XChaCha20-Poly1305 (48 bytes), then prefix padding, the sealed payload
// (length + 16) and suffix padding. The nonce moves on as a 24-byte big-endian
// counter before every seal or open after the first. The key is
//   PBKDF2-HMAC-SHA256(SHA256(password ‖ 0 ‖ user),
//                      SHA256(unix time rounded down to 120 s, 8 bytes BE), 64, 32)
// Metadata: byte 0 type; 2–5 time in minutes; 6–9 session id; 10–13 sequence;
//   types 2–5 (session): 14 status, 15–16 payload length, 17 suffix length;
//   types 6–9 (data): 14–17 acknowledged sequence, 18–19 window, 20 fragment,
//   21 prefix length, 22–23 payload length, 24 suffix length.
// The writer and reader serve both ends (the tests run a server with them).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "protocol/bounded_reader.h"

namespace vc::mieru {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kTag = 16;
inline constexpr size_t kMetadata = 32;
inline constexpr size_t kSealedMetadata = kMetadata + kTag;
inline constexpr size_t kMaxPayload = 32768;
inline constexpr size_t kReadAhead = 131072;
inline constexpr uint8_t kOpenSession = 2;
inline constexpr uint8_t kData = 6;

// False when hashing fails.
bool derive_key(const char* user, const char* password, uint64_t unix_time, uint8_t key[kKeySize]);

// One direction's key and counter nonce.
class Cipher {
 public:
  ~Cipher();
  void init(const uint8_t key[kKeySize], const uint8_t nonce[kNonceSize]);
  bool ready() const { return ready_; }
  bool seal(const uint8_t* in, size_t len, std::vector<uint8_t>& out);
  bool open(const uint8_t* in, size_t len, uint8_t* out);

 private:
  void step();
  uint8_t key_[kKeySize] = {};
  uint8_t nonce_[kNonceSize] = {};
  bool ready_ = false;
  bool used_ = false;
};

// A fresh sending nonce: random, its first 8 bytes mapped to printable characters.
void draw_nonce(uint8_t nonce[kNonceSize]);

struct SegmentFields {
  uint8_t type = kData;
  uint32_t minutes = 0;
  uint32_t session_id = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
};

class Writer {
 public:
  ~Writer();
  // Keys the direction and queues its nonce.
  void begin(const uint8_t key[kKeySize], std::vector<uint8_t>& out);
  bool started() const { return cipher_.ready(); }
  // One segment with up to kMaxPayload bytes; false (with why) when sealing fails.
  bool segment(const SegmentFields& f, const uint8_t* payload, size_t len, std::vector<uint8_t>& out,
               const char** why);

 private:
  Cipher cipher_;
};

enum class ReadResult { need_more, segment, error };

class Reader : public BoundedReader<ReadResult, kReadAhead> {
 public:
  using Result = ReadResult;
  explicit Reader(const uint8_t key[kKeySize]);
  ~Reader();
  // The next segment: its type in *type and its payload (possibly empty).
  Result next(uint8_t* type, std::vector<uint8_t>& payload);

 private:
  uint8_t key_[kKeySize];
  Cipher cipher_;
  bool have_meta_ = false;
  uint8_t meta_[kMetadata] = {};
};

}  // namespace vc::mieru
