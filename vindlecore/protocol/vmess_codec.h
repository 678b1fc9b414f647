// The VMess AEAD pieces that need no I/O: the key derivation and checksums,
// the chunk keys, and the reader of a server's response (the sealed header
// length, the sealed response header, then chunks of a 2-byte length and a
// sealed block). The layer in vmess.cc feeds it bytes; tests and the fuzzer
// feed it directly, sealing responses with ResponseSealer as a server would.
#pragma once

#include <openssl/aead.h>
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vc::vmess {

// The AEAD key derivation: nested HMAC-SHA-256 over "VMess AEAD KDF" and the
// path elements, applied to key. 32 bytes.
std::string kdf(const std::string& key, std::initializer_list<std::string> path);
uint32_t crc32(const uint8_t* p, size_t n);

// The chunk key of a direction from its 16-byte key: the key itself for
// AES-128-GCM (16 bytes used), MD5(key) then MD5 of that for ChaCha20-Poly1305.
void chunk_key(bool chacha, const uint8_t key[16], uint8_t out[32]);

// The response keys of a connection, derived from the request's key and IV.
struct ResponseKeys {
  uint8_t key[16];
  uint8_t iv[16];
  uint8_t v;  // the request's response-authentication byte
  bool chacha;
};
ResponseKeys response_keys(const uint8_t request_key[16], const uint8_t request_iv[16], uint8_t v, bool chacha);

// The largest sealed chunk a server may send, and the largest plaintext.
constexpr size_t kMaxChunk = 16384;

// The request side of a connection.
//
// Plaintext request header: version 1 | body IV (16) | body key (16) |
// response byte v | options 0x01 (chunk stream) | padding length << 4 |
// security (3 AES-128-GCM, 4 ChaCha20-Poly1305) | 0 | command | [address in
// the VMess form] | padding | FNV-1a of all before, big-endian.
constexpr size_t kMaxRequestHeader = 1 + 16 + 16 + 5 + 1 + 259 + 15 + 4;
struct RequestFields {
  uint8_t key[16];
  uint8_t iv[16];
  uint8_t v;
  bool chacha;
  uint8_t command;               // 1 TCP, 2 UDP, 3 Mux.Cool
  const uint8_t* address;        // VMess form, or null (Mux.Cool)
  size_t address_len;
  const uint8_t* padding;        // 0..15 bytes
  size_t padding_len;
};
// Writes the header at out (room for kMaxRequestHeader); its length, or 0
// when the padding is longer than 15 bytes.
size_t build_request_header(const RequestFields& f, uint8_t* out);

// The command key: MD5 of the user id and the protocol's fixed GUID text.
void command_key(const uint8_t id[16], uint8_t out[16]);

// Appends the sealed request header: auth id (16) | sealed length (18) |
// connection nonce (8) | sealed header (n + 16). now: Unix seconds. The auth
// id's 4 random bytes and the nonce come from the system generator. False
// when a cipher call fails.
bool seal_request_header(const uint8_t cmd_key[16], const uint8_t* header, size_t n, uint64_t now,
                         std::vector<uint8_t>& out);

// Seals the request's chunks: 2-byte length (ciphertext and tag) then the
// sealed block, the nonce's first two bytes the chunk counter. The counter is
// 16 bits wide: after chunk 65,535 the nonces would repeat, so the sealer
// refuses from then on and the connection has to end.
class ChunkSealer {
 public:
  ChunkSealer(bool chacha, const uint8_t key[16], const uint8_t iv[16], uint32_t first_count = 0);
  ChunkSealer(const ChunkSealer&) = delete;
  ChunkSealer& operator=(const ChunkSealer&) = delete;
  ~ChunkSealer();
  // Appends one chunk of at most kMaxChunk - 16 bytes; false on a cipher
  // failure, a longer piece or an exhausted counter.
  bool seal(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);
  bool exhausted() const { return count_ > 0xffff; }

 private:
  bool chacha_;
  uint8_t key_[32];
  uint8_t iv_[16];
  uint32_t count_;
  bssl::ScopedEVP_AEAD_CTX ctx_;
};

class ResponseReader {
 public:
  enum class Result {
    more,    // everything offered was taken; the current unit is not complete
    header,  // the response header was opened and matched
    chunk,   // one chunk was opened: plain() (may be empty)
    failed,  // error() says why; the reader stays failed
  };
  enum class Error { none, length_open, length_invalid, header_open, header_mismatch, chunk_length, chunk_open };

  explicit ResponseReader(const ResponseKeys& keys);
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;
  ~ResponseReader();

  // Takes bytes from in up to the end of the current unit; *used says how
  // many. A chunk whose plaintext fits in room (room_size bytes, not
  // overlapping in) opens there; plain() then points at room.
  Result feed(const uint8_t* in, size_t n, size_t* used, uint8_t* room = nullptr, size_t room_size = 0);

  const uint8_t* plain() const { return plain_at_; }
  size_t plain_size() const { return plain_len_; }
  Error error() const { return error_; }
  // For the failure texts: the header length read, the byte that did not match.
  unsigned header_length() const { return header_len_; }
  int got_v() const { return got_v_; }
  int expected_v() const { return keys_.v; }

 private:
  Result fail(Error e);
  size_t want() const;
  Result unit_done(const uint8_t* unit, uint8_t* room, size_t room_size);

  ResponseKeys keys_;
  uint8_t chunk_key_[32];
  bssl::ScopedEVP_AEAD_CTX ctx_;
  int state_ = 0;  // 0 header length, 1 header, 2 chunk length, 3 chunk
  uint8_t recv_[kMaxChunk + 4];
  size_t recv_len_ = 0;
  unsigned header_len_ = 0;
  size_t chunk_len_ = 0;
  uint16_t count_ = 0;
  uint8_t plain_[kMaxChunk + 64];
  const uint8_t* plain_at_ = plain_;
  size_t plain_len_ = 0;
  int got_v_ = -1;
  Error error_ = Error::none;
};

// A server's side of the response, for tests and fuzzing: the sealed header
// (length and header of `header_len` bytes starting with v) and sealed chunks.
class ResponseSealer {
 public:
  explicit ResponseSealer(const ResponseKeys& keys);
  // Appends the sealed response header; header_len 4..128 in a valid one.
  bool header(size_t header_len, std::vector<uint8_t>& out, int v_override = -1);
  // Appends one chunk of at most kMaxChunk - 16 plaintext bytes.
  bool chunk(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);

 private:
  ResponseKeys keys_;
  uint8_t chunk_key_[32];
  uint16_t count_ = 0;
};

}  // namespace vc::vmess
