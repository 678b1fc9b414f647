// The OpenWeb request header and answer, without I/O or crypto.
//
// Request, as the server reads it: an RSA block (PKCS #1 v1.5, the server's
// key) holding 70 bytes K, then under AES-128-CFB with K's upstream key and
// IV: K[64] random filler bytes and the header text
//   "CONNECT <host:port> HTTP/1.1\r\nProxy-Authorization: Basic <base64 user>\r\n"
//   ["X-OpenWeb-Cmd: extraips\r\n"] "\r\n".
// K: 0-15 upstream key, 16-31 downstream key, 32-47 upstream IV, 48-63
// downstream IV, 64 filler length, 65 how many leading bytes of the
// decrypted answer to drop, 66-69 the server's IPv4 address, byte i XORed
// with K[3 - i].
// Answer, decrypted: an HTTP-style status line and headers up to a blank
// line; the tunnel's bytes follow.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vc::openweb {

constexpr size_t kKeyBlock = 70;
constexpr size_t kMaxAnswer = 4096;
constexpr size_t kMaxFillerAndHeader = 2302;

std::string header_text(const std::string& destination, const std::string& user_base64, bool extra_ips);

struct Answer {
  enum Kind { need_more, connected, bad_reply, denied } kind = need_more;
  int status = 0;
  size_t header_length = 0;  // through the blank line
  bool extra_ips = false;    // the header carries "X-OpenWeb-Extra-Ips:"
  bool access_denied = false;  // a 403 that names ERR_CACHE_ACCESS_DENIED
  std::string message;         // its X-Message value, at most 159 characters
};

// Reads the decrypted answer held so far.
Answer parse_answer(const uint8_t* data, size_t n);

}  // namespace vc::openweb
