// Brook stream framing without I/O. Each direction opens with a random
// 12-byte nonce in the clear; its key is HKDF-SHA256(password, salt = that
// nonce, info "brook"), 32 bytes. Then fragments:
//   seal(length, 2 bytes big-endian) seal(plaintext, at most 2014 bytes)
// both AES-256-GCM; every seal or open moves the nonce on (its first 8 bytes
// count up as a little-endian number, the last 4 stay). The client's first
// fragment is the destination: a time value (seconds, even for TCP, odd for
// UDP), a SOCKS-style address and the port. The writer and reader serve both
// ends (the tests run a server with them).
#pragma once

#include <openssl/aead.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "protocol/bounded_reader.h"
#include "protocol/counter_aead.h"
#include "stream/stream.h"

namespace vc::brook {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kTag = 16;
inline constexpr size_t kMaxFragment = 2014;
inline constexpr size_t kSealedLength = 2 + kTag;

bool derive_key(const uint8_t* password, size_t len, const uint8_t nonce[kNonceSize], uint8_t key[kKeySize]);

// The time value of a destination fragment: now made even (TCP) or odd (UDP).
uint32_t time_value(uint64_t now_seconds, bool datagram);
// The destination fragment's plaintext; 0 when the target cannot be sent
// (a name over 254 bytes, an empty name, another address type).
size_t destination(const vc_target_t& t, uint32_t time, uint8_t out[4 + 1 + 1 + 255 + 2]);

// AES-256-GCM; the nonce's first 8 bytes count.
class Cipher : public CounterAead {
 public:
  bool init(const uint8_t key[kKeySize], const uint8_t nonce[kNonceSize]) {
    return CounterAead::init(EVP_aead_aes_256_gcm(), key, kKeySize, nonce, 8);
  }
};

// Sends one direction: the nonce before the first fragment.
class Writer {
 public:
  Writer(const uint8_t* password, size_t len) : password_(password, len) {}
  // Draws the nonce and queues it; false when that or the key fails.
  bool begin(std::vector<uint8_t>& out);
  bool started() const { return cipher_.ready(); }
  // One fragment of 1..kMaxFragment bytes; begin() must have run.
  bool fragment(const uint8_t* bytes, size_t len, std::vector<uint8_t>& out, const char** why);
  // As many fragments as len takes.
  bool fragments(const uint8_t* bytes, size_t len, std::vector<uint8_t>& out, const char** why);

 private:
  DirectionSecret password_;
  Cipher cipher_;
};

// Raw bytes the reader may hold: the nonce and one whole fragment.
inline constexpr size_t kReadAhead = kNonceSize + kSealedLength + kMaxFragment + kTag;
enum class ReadResult { need_more, payload, error };

// Reads one direction from raw bytes.
class Reader : public BoundedReader<ReadResult, kReadAhead> {
 public:
  using Result = ReadResult;
  Reader(const uint8_t* password, size_t len) : password_(password, len) {}
  Result next(std::vector<uint8_t>& payload);

 private:
  DirectionSecret password_;
  Cipher cipher_;
  size_t pending_ = 0;  // an opened length waiting for its payload
};

}  // namespace vc::brook
