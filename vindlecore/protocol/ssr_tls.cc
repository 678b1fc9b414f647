#include "protocol/ssr_tls.h"

#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <string.h>
#include <time.h>

#include "common/byte_order.h"

namespace vc::ssr {
namespace {

constexpr size_t kWhole = 2048;          // output up to this goes in one record
constexpr size_t kHandshakeCap = 65536;  // server handshake bytes held
constexpr size_t kRecordCap = 65536 + 5 + 8192;

void put_hex(std::vector<uint8_t>& out, const char* hex) {
  for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
    auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out.push_back(static_cast<uint8_t>(nib(hex[0]) << 4 | nib(hex[1])));
  }
}

void random_fill(uint8_t* p, size_t n) {
  if (RAND_bytes(p, n) != 1) memset(p, 0, n);
}

}  // namespace

TlsTicketAuth::TlsTicketAuth(const uint8_t* key, size_t key_len, const uint8_t* client_id)
    : mac_key_len_((key_len > 32 ? 32 : key_len) + 32) {
  memcpy(mac_key_, key, mac_key_len_ - 32);
  memcpy(mac_key_ + mac_key_len_ - 32, client_id, 32);
}

TlsTicketAuth::~TlsTicketAuth() { sodium_memzero(mac_key_, sizeof mac_key_); }

void TlsTicketAuth::tag(const uint8_t* data, size_t len, uint8_t out[10]) const {
  uint8_t full[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  HMAC(EVP_sha1(), mac_key_, mac_key_len_, data, len, full, &n);
  memcpy(out, full, 10);
}

std::vector<uint8_t> TlsTicketAuth::client_hello(const std::string& server_name) const {
  std::vector<uint8_t> body = {0x03, 0x03};
  // Client random: time, 18 random bytes, their tag.
  uint8_t rnd[32];
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  rnd[0] = static_cast<uint8_t>(now >> 24);
  rnd[1] = static_cast<uint8_t>(now >> 16);
  rnd[2] = static_cast<uint8_t>(now >> 8);
  rnd[3] = static_cast<uint8_t>(now);
  random_fill(rnd + 4, 18);
  tag(rnd, 22, rnd + 22);
  body.insert(body.end(), rnd, rnd + 32);
  body.push_back(0x20);
  body.insert(body.end(), mac_key_ + mac_key_len_ - 32, mac_key_ + mac_key_len_);
  put_hex(body, "001cc02bc02fcca9cca8cc14cc13c00ac014c009c013009c0035002f000a0100");

  std::vector<uint8_t> ext;
  put_hex(ext, "ff01000100");
  bool digit_end = !server_name.empty() && server_name.back() >= '0' && server_name.back() <= '9';
  if (!server_name.empty() && !digit_end) {
    size_t n = server_name.size();
    put_hex(ext, "0000");
    append_be16(ext, n + 5);
    append_be16(ext, n + 3);
    ext.push_back(0);
    append_be16(ext, n);
    ext.insert(ext.end(), server_name.begin(), server_name.end());
  }
  put_hex(ext, "00170000");
  uint16_t r = 0;
  random_fill(reinterpret_cast<uint8_t*>(&r), sizeof r);
  size_t ticket = 128 + 16 * (r % 17);
  put_hex(ext, "0023");
  append_be16(ext, ticket);
  size_t at = ext.size();
  ext.resize(at + ticket);
  random_fill(ext.data() + at, ticket);
  put_hex(ext, "000d001600140601060305010503040104030301030302010203");
  put_hex(ext, "000500050100000000");
  put_hex(ext, "00120000");
  put_hex(ext, "75500000");
  put_hex(ext, "000b00020100");
  put_hex(ext, "000a0006000400170018");
  append_be16(body, ext.size());
  body.insert(body.end(), ext.begin(), ext.end());

  std::vector<uint8_t> out = {0x16, 0x03, 0x01};
  append_be16(out, body.size() + 4);
  out.push_back(0x01);
  out.push_back(0x00);
  append_be16(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void TlsTicketAuth::records(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
  while (len > kWhole) {
    uint16_t r = 0;
    random_fill(reinterpret_cast<uint8_t*>(&r), sizeof r);
    size_t size = 100 + (r & 0xFFF);
    if (size > len) size = len;
    out.insert(out.end(), {0x17, 0x03, 0x03});
    append_be16(out, size);
    out.insert(out.end(), data, data + size);
    data += size;
    len -= size;
  }
  if (len == 0) return;
  out.insert(out.end(), {0x17, 0x03, 0x03});
  append_be16(out, len);
  out.insert(out.end(), data, data + len);
}

TlsTicketAuth::Step TlsTicketAuth::take_server_hello(const uint8_t* data, size_t len, std::vector<uint8_t>& reply,
                                                     std::vector<uint8_t>& rest) {
  if (in_.size() + len > kHandshakeCap) return Step::bad;
  in_.insert(in_.end(), data, data + len);
  // The handshake ends with the record after the ChangeCipherSpec.
  size_t at = 0, end = 0;
  bool change_seen = false;
  while (in_.size() - at >= 5) {
    uint8_t type = in_[at];
    if (type != 0x16 && type != 0x14) return Step::bad;
    size_t size = static_cast<size_t>(in_[at + 3]) << 8 | in_[at + 4];
    if (in_.size() - at - 5 < size) break;
    at += 5 + size;
    if (change_seen) {
      end = at;
      break;
    }
    change_seen = type == 0x14;
  }
  if (end == 0) return Step::more;
  uint8_t t[10];
  if (end < 76) return Step::bad;
  tag(in_.data() + 11, 22, t);
  if (memcmp(t, in_.data() + 33, 10) != 0) return Step::bad;
  tag(in_.data(), end - 10, t);
  if (memcmp(t, in_.data() + end - 10, 10) != 0) return Step::bad;

  reply = {0x14, 0x03, 0x03, 0x00, 0x01, 0x01, 0x16, 0x03, 0x03, 0x00, 0x20};
  reply.resize(reply.size() + 22);
  random_fill(reply.data() + 11, 22);
  tag(reply.data(), reply.size(), t);
  reply.insert(reply.end(), t, t + 10);
  rest.assign(in_.begin() + static_cast<std::ptrdiff_t>(end), in_.end());
  in_.clear();
  in_.shrink_to_fit();
  return Step::done;
}

bool TlsTicketAuth::unwrap(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
  if (in_.size() + len > kRecordCap) return false;
  in_.insert(in_.end(), data, data + len);
  size_t at = 0;
  bool ok = true;
  while (in_.size() - at >= 5) {
    const uint8_t* p = in_.data() + at;
    if (p[0] != 0x17 || p[1] != 0x03 || p[2] != 0x03) {
      ok = false;
      break;
    }
    size_t size = static_cast<size_t>(p[3]) << 8 | p[4];
    if (in_.size() - at - 5 < size) break;
    out.insert(out.end(), p + 5, p + 5 + size);
    at += 5 + size;
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
  return ok;
}

std::string tls_server_name(const std::string& obfs_param, const char* target_domain, const std::string& cover_host) {
  std::string name = obfs_param.substr(0, obfs_param.find(','));
  if (name.size() > 255) name.resize(255);
  if (name.empty() && target_domain != nullptr) name = target_domain;
  if (name.empty()) name = cover_host;
  return name;
}

}  // namespace vc::ssr
