// The Snell stream of this engine, one object per direction, without I/O:
//
//   salt (16) | len block | payload block | len block | payload block ...
//
// key    HKDF-SHA-256(ikm = the pre-shared key's bytes, salt, info = "snell-v"
//        followed by the version in decimal), 32 bytes
// block  ChaCha20-Poly1305 (RFC 8439), no associated data, the 16-byte tag
//        after the ciphertext; the nonce is 4 zero bytes then a counter,
//        64-bit little-endian, that every block of a direction advances
// len    the payload's length, 2 bytes big-endian, sealed (18 bytes)
//
// A payload longer than 65,535 bytes goes out as several chunks.
#pragma once

#include <openssl/aead.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alt_types.h"

namespace vc::alt {

inline constexpr std::size_t kSnellSalt = 16;
inline constexpr std::size_t kSnellTag = 16;
inline constexpr std::size_t kSnellMaxPayload = 65535;

std::array<std::uint8_t, 12> snell_nonce(std::uint64_t counter);
// The session key of a direction; nothing when the derivation fails.
std::optional<std::array<std::uint8_t, 32>> snell_session_key(const std::string& psk, std::uint8_t version,
                                                             std::span<const std::uint8_t> salt);

class SnellStreamEncryptor {
 public:
  SnellStreamEncryptor(std::string psk, std::uint8_t version) : psk_(std::move(psk)), version_(version) {}
  ~SnellStreamEncryptor();
  // The bytes to send for one piece (the salt in front of the first); false
  // when sealing fails.
  bool encrypt(std::span<const std::uint8_t> plain, Bytes& out);
  // For tests: the salt the first call uses instead of random bytes.
  void set_salt_for_test(const std::array<std::uint8_t, 16>& salt) { fixed_salt_ = salt; }
  std::uint64_t counter() const { return counter_; }

 private:
  bool seal(std::span<const std::uint8_t> plain, Bytes& out);

  std::string psk_;
  std::uint8_t version_;
  std::optional<std::array<std::uint8_t, 32>> key_;
  std::optional<std::array<std::uint8_t, 16>> fixed_salt_;
  bssl::ScopedEVP_AEAD_CTX ctx_;
  std::uint64_t counter_ = 0;
};

class SnellStreamDecryptor {
 public:
  SnellStreamDecryptor(std::string psk, std::uint8_t version) : psk_(std::move(psk)), version_(version) {}
  ~SnellStreamDecryptor();
  // Takes received bytes; appends the plaintext of every payload block now
  // whole to pieces (an empty block gives an empty piece). False once a block
  // fails to open (final: nothing more comes out).
  bool decrypt(std::span<const std::uint8_t> in, std::vector<Bytes>& pieces);
  std::size_t buffered() const { return available(); }

 private:
  enum class State { salt, length, payload };
  bool open(std::size_t n, Bytes& plain);
  std::size_t available() const { return buffer_.size() - pos_; }

  std::string psk_;
  std::uint8_t version_;
  std::optional<std::array<std::uint8_t, 32>> key_;
  std::uint64_t counter_ = 0;
  State state_ = State::salt;
  std::size_t expected_ = 0;
  Bytes buffer_;
  std::size_t pos_ = 0;  // consumed bytes at the front of buffer_
  bssl::ScopedEVP_AEAD_CTX ctx_;
  bool failed_ = false;
};

}  // namespace vc::alt
