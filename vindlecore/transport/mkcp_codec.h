// mKCP wire formats, without I/O.
//
// A datagram is: packet header (by type, content ignored on receipt), seal,
// segments. Seals: AEAD (a seed is set): 12-byte nonce, AES-128-GCM
// ciphertext and tag, key = first 16 bytes of SHA-256(seed). Simple: FNV-1a
// (big-endian) of the next two fields, 16-bit big-endian length, payload;
// then every byte from offset 4 on XORed with the byte 4 before it.
//
// Segments (big-endian) start with conversation(2) command(1) option(1):
//   data (1): timestamp(4) number(4) sending next(4) length(2) payload
//   ack  (0): receiving window(4) receiving next(4) timestamp(4) count(1) numbers(4 each)
//   terminate (2) / ping (3): sending next(4) receiving next(4) rto(4)
#pragma once

#include <openssl/aead.h>
#include <stddef.h>
#include <stdint.h>

namespace vc::mkcp {

constexpr size_t kMaxDatagram = 1414;
constexpr size_t kMaxPayload = 1332;
constexpr size_t kSealAllowance = 28;
constexpr size_t kAeadOverhead = 12 + 16;
constexpr size_t kSimpleOverhead = 6;

enum Command : uint8_t { kAck = 0, kData = 1, kTerminate = 2, kPing = 3 };
constexpr uint8_t kOptionClosing = 1;

// "none" 0, "srtp" 1, "utp" 2, "wechat-video" 3, "dtls" 4, "wireguard" 5; others 0.
int header_type(const char* name);
size_t header_size(int type);
void write_header(int type, uint8_t* out);

class Seal {
 public:
  // A seed (may be empty text) selects AEAD; null selects the simple seal.
  explicit Seal(const char* seed);
  ~Seal();
  Seal(const Seal&) = delete;
  Seal& operator=(const Seal&) = delete;
  bool aead() const { return aead_; }
  size_t overhead() const { return aead_ ? kAeadOverhead : kSimpleOverhead; }
  // Seals plain into out (plain size + overhead); the sealed size or 0.
  size_t seal(const uint8_t* plain, size_t n, uint8_t* out) const;
  // Opens in[0..n) into out (at least n bytes); the plain size or -1.
  long open(const uint8_t* in, size_t n, uint8_t* out) const;

 private:
  bool aead_ = false;
  bool ready_ = false;
  EVP_AEAD_CTX ctx_;
};

struct Segment {
  uint16_t conv = 0;
  uint8_t command = 0, option = 0;
  // data: timestamp, number, sending next; ack: receiving window,
  // receiving next, timestamp; terminate/ping: sending next, receiving next, rto.
  uint32_t a = 0, b = 0, c = 0;
  uint8_t count = 0;                 // ack: numbers listed
  const uint8_t* numbers = nullptr;  // ack: count big-endian 32-bit numbers
  uint16_t length = 0;               // data: payload length
  const uint8_t* payload = nullptr;
};
// The bytes the segment at p spans; 0 when incomplete or of an unknown command.
size_t parse(const uint8_t* p, size_t n, Segment& s);
uint32_t ack_number(const Segment& s, size_t i);

size_t encode_data(uint8_t* out, uint16_t conv, uint8_t option, uint32_t ts, uint32_t number, uint32_t sending_next,
                   const uint8_t* payload, uint16_t length);
// numbers: count entries.
size_t encode_ack(uint8_t* out, uint16_t conv, uint8_t option, uint32_t window, uint32_t receiving_next, uint32_t ts,
                  const uint32_t* numbers, uint8_t count);
size_t encode_command(uint8_t* out, uint16_t conv, uint8_t command, uint8_t option, uint32_t sending_next,
                      uint32_t receiving_next, uint32_t rto);

}  // namespace vc::mkcp
