// The wire forms of the simple-obfs disguise, without I/O.
//
// TLS mode. The client's first bytes ride in a ClientHello built on the
// simple-obfs template: record 0x16/0x0301, handshake type 1 version 0x0303,
// 32 random bytes, a 32-byte random session id, the template's 56-byte
// cipher-suite list and null compression, then the extensions in this order:
// session ticket (0x0023) carrying the data, server name, EC point formats,
// supported groups (x25519, secp256r1, secp521r1, secp384r1), signature
// algorithms, encrypt-then-MAC and extended master secret. Later bytes go in
// application-data records (0x17 0x03 0x03, 2-byte length). The server
// answers with a 107-byte head (ServerHello, ChangeCipherSpec and the header
// of a handshake record whose payload is its first data), then records.
//
// HTTP modes. The server's answer starts with an HTTP/1 head (a status line,
// fields, a blank line: read by the shared HTTP/1 head codec); everything
// after it is data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <vector>

namespace vc::obfs {

// The server's handshake head in TLS mode.
constexpr size_t kServerHeadBytes = 107;
// A record never carries more than this (TLS's own plaintext limit).
constexpr size_t kMaxRecordPayload = 16384;
// An HTTP answer header longer than this is refused.
constexpr size_t kMaxHttpHeader = 16384;

// Appends the ClientHello carrying `ticket` with `host` as the server name
// (at most 255 bytes). random64 supplies the 32 random bytes, then the 32 of
// the session id. False when the host or ticket is too long for the lengths.
bool append_client_hello(std::vector<uint8_t>& out, const char* host, const uint8_t random64[64],
                         const uint8_t* ticket, size_t ticket_len);
// Appends one application-data record (len <= 65535).
void append_record(std::vector<uint8_t>& out, const uint8_t* data, size_t len);

enum class Step { ok, bad };

// Unwraps the server's TLS-mode stream in place: each call takes n wire
// bytes at buf and leaves the payload they held at the front of buf.
class TlsReader {
 public:
  // *payload: bytes of payload now at buf[0..). bad when the answer does not
  // start with a handshake record.
  Step feed(uint8_t* buf, size_t n, size_t* payload);
  bool head_done() const { return head_fill_ == kServerHeadBytes; }

 private:
  uint8_t head_[kServerHeadBytes] = {};
  size_t head_fill_ = 0;
  uint64_t record_left_ = 0;
  uint8_t record_header_[5] = {};
  size_t record_header_fill_ = 0;
};

// Skips the server's HTTP answer header; bytes after the blank line are data.
class HttpHeadSkipper {
 public:
  // *used: bytes of buf[0..n) that belonged to the header. bad when the
  // header grows past kMaxHttpHeader, does not start like an HTTP answer or
  // is not a well-formed HTTP/1 response head.
  Step feed(const uint8_t* buf, size_t n, size_t* used);
  bool done() const { return done_; }
  size_t header_bytes() const { return done_ ? size_ : held_.size(); }

 private:
  bool done_ = false;
  size_t size_ = 0;   // the whole header, once done
  std::string held_;  // the header so far, until done
};

}  // namespace vc::obfs
