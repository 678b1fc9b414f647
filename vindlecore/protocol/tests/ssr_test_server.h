// A ShadowsocksR server for the layer tests, written from the published
// formats: the tls1.2_ticket_auth handshake and records, the stream cipher,
// and the auth_aes128_md5 / auth_aes128_sha1 packets (or origin). It takes
// what the client sent and answers with bytes for the client.
#pragma once

#include <openssl/aes.h>
#include <openssl/base64.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <string.h>

#include <map>
#include <string>

#include "protocol/ssr_cipher.h"

namespace vc::testing {

class SsrTestServer {
 public:
  SsrTestServer(const char* password, const char* method, std::string protocol, bool tls)
      : spec_(*vc::ssr::find_cipher(method)), protocol_(std::move(protocol)), tls_(tls) {
    vc::ssr::bytes_to_key(password, key_, spec_.key_len);
    key_len_ = spec_.key_len;
    user_key_ = cipher_key();
  }
  // "uid:password" users of the auth protocols.
  std::map<uint32_t, std::string> users;
  // Answers a ClientHello whose tag does not check (a server with another
  // key that answers anyway).
  bool answer_unverified = false;

  // Everything the client sent so far; false once anything failed a check.
  std::string feed(const std::string& wire) {
    std::string answer;
    if (!tls_) {
      take_cipher(wire);
      return answer;
    }
    tls_in_ += wire;
    if (tls_state_ == 0) {
      if (tls_in_.size() < 5) return answer;
      size_t len = u8(3) << 8 | u8(4);
      if (tls_in_.size() < 5 + len) return answer;
      std::string hello = tls_in_.substr(0, 5 + len);
      tls_in_.erase(0, 5 + len);
      if (!parse_client_hello(hello) && !answer_unverified) return fail();
      answer = server_hello();
      tls_state_ = 1;
    }
    if (tls_state_ == 1) {
      if (tls_in_.size() < 43) return answer;
      if (tls_in_.compare(0, 11, std::string("\x14\x03\x03\x00\x01\x01\x16\x03\x03\x00\x20", 11)) != 0 ||
          tag10(tls_in_.substr(0, 33)) != tls_in_.substr(33, 10))
        return fail();
      tls_in_.erase(0, 43);
      tls_state_ = 2;
    }
    while (tls_in_.size() >= 5) {
      if (tls_in_.compare(0, 3, "\x17\x03\x03") != 0) return fail();
      size_t len = u8(3) << 8 | u8(4);
      if (tls_in_.size() < 5 + len) break;
      take_cipher(tls_in_.substr(5, len));
      tls_in_.erase(0, 5 + len);
    }
    return answer;
  }

  // Bytes for the client carrying data.
  std::string send(const std::string& data) {
    std::string out;
    if (!send_ready_) {
      uint8_t iv[16];
      RAND_bytes(iv, spec_.iv_len);
      send_cipher_.init(spec_, key_, iv, true);
      out.assign(reinterpret_cast<char*>(iv), spec_.iv_len);
      send_ready_ = true;
    }
    std::string framed;
    if (protocol_ == "origin") {
      framed = data;
    } else {
      for (size_t at = 0; at < data.size(); at += 3000) framed += pack(data.substr(at, 3000));
    }
    send_cipher_.apply(reinterpret_cast<uint8_t*>(framed.data()), framed.size());
    out += framed;
    if (!tls_) return out;
    std::string records;
    for (size_t at = 0; at < out.size(); at += 5000) {
      std::string piece = out.substr(at, 5000);
      records += std::string("\x17\x03\x03", 3) + char(piece.size() >> 8) + char(piece.size() & 0xff) + piece;
    }
    return records;
  }

  bool ok = true;
  bool verified() const { return !tls_ || tls_state_ == 2; }
  std::string received;                  // the client's plain bytes
  std::string sni;                       // the ClientHello's server name
  bool sni_present = false;
  uint32_t client_id = 0, connection_id = 0, user_id = 0;

 private:
  size_t u8(size_t i) const { return static_cast<uint8_t>(tls_in_[i]); }
  std::string fail() {
    ok = false;
    return {};
  }

  std::string hmac(const EVP_MD* md, const std::string& key, const std::string& data, size_t n) const {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(md, key.data(), key.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), n);
  }
  std::string cipher_key() const { return std::string(reinterpret_cast<const char*>(key_), key_len_); }
  std::string tag10(const std::string& data) const { return hmac(EVP_sha1(), cipher_key() + session_, data, 10); }
  const EVP_MD* auth_md() const { return protocol_ == "auth_aes128_sha1" ? EVP_sha1() : EVP_md5(); }
  static std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  }
  static uint32_t get_le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
  }

  bool parse_client_hello(const std::string& h) {
    if (h.compare(0, 3, "\x16\x03\x01") != 0 || h[5] != 1 || h.size() < 80) return false;
    std::string random = h.substr(11, 32);
    if (static_cast<uint8_t>(h[43]) != 32) return false;
    session_ = h.substr(44, 32);
    if (tag10(random.substr(0, 22)) != random.substr(22)) return false;
    size_t at = 76;
    size_t suites = static_cast<uint8_t>(h[at]) << 8 | static_cast<uint8_t>(h[at + 1]);
    at += 2 + suites;
    at += 1 + static_cast<uint8_t>(h[at]);
    size_t ext_end = at + 2 + (static_cast<uint8_t>(h[at]) << 8 | static_cast<uint8_t>(h[at + 1]));
    if (ext_end != h.size()) return false;
    at += 2;
    while (at + 4 <= ext_end) {
      size_t type = static_cast<uint8_t>(h[at]) << 8 | static_cast<uint8_t>(h[at + 1]);
      size_t len = static_cast<uint8_t>(h[at + 2]) << 8 | static_cast<uint8_t>(h[at + 3]);
      if (type == 0) {
        sni_present = true;
        sni = h.substr(at + 9, len - 5);
      }
      at += 4 + len;
    }
    return at == ext_end;
  }

  std::string server_hello() const {
    std::string random(32, '\0');
    RAND_bytes(reinterpret_cast<uint8_t*>(random.data()), 22);
    random.replace(22, 10, tag10(random.substr(0, 22)));
    std::string body = "\x03\x03" + random + "\x20" + session_ + std::string("\xc0\x2f\x00\x00\x05\xff\x01\x00\x01\x00", 10);
    std::string hs = std::string("\x02\x00", 2) + char(body.size() >> 8) + char(body.size() & 0xff) + body;
    std::string out = std::string("\x16\x03\x03", 3) + char(hs.size() >> 8) + char(hs.size() & 0xff) + hs;
    out += std::string("\x14\x03\x03\x00\x01\x01", 6);
    std::string finished(22, '\0');
    RAND_bytes(reinterpret_cast<uint8_t*>(finished.data()), 22);
    out += std::string("\x16\x03\x03\x00\x20", 5) + finished;
    return out + tag10(out);
  }

  void take_cipher(const std::string& bytes) {
    std::string p = bytes;
    if (recv_iv_.size() < spec_.iv_len) {
      size_t n = std::min(p.size(), spec_.iv_len - recv_iv_.size());
      recv_iv_ += p.substr(0, n);
      p.erase(0, n);
      if (recv_iv_.size() < spec_.iv_len) return;
      recv_cipher_.init(spec_, key_, reinterpret_cast<const uint8_t*>(recv_iv_.data()), false);
    }
    recv_cipher_.apply(reinterpret_cast<uint8_t*>(p.data()), p.size());
    if (protocol_ == "origin") {
      received += p;
      return;
    }
    plain_ += p;
    while (ok && unpack()) {
    }
  }

  // One whole packet from plain_ into received; false when more is needed.
  bool unpack() {
    if (!authed_) {
      if (plain_.size() < 31) return false;
      std::string mac_key = recv_iv_ + cipher_key();
      if (hmac(auth_md(), mac_key, plain_.substr(0, 1), 6) != plain_.substr(1, 6) ||
          hmac(auth_md(), mac_key, plain_.substr(7, 20), 4) != plain_.substr(27, 4))
        return fail(), false;
      user_id = get_le32(plain_, 7);
      auto user = users.find(user_id);
      user_key_ = cipher_key();
      if (user != users.end()) {
        uint8_t d[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_Digest(user->second.data(), user->second.size(), d, &n, auth_md(), nullptr);
        user_key_.assign(reinterpret_cast<char*>(d), n);
      }
      uint8_t b64[64];
      size_t n = EVP_EncodeBlock(b64, reinterpret_cast<const uint8_t*>(user_key_.data()), user_key_.size());
      std::string pass(reinterpret_cast<char*>(b64), n);
      pass += protocol_;
      uint8_t aes_key[16];
      vc::ssr::bytes_to_key(pass.c_str(), aes_key, 16);
      AES_KEY aes;
      AES_set_decrypt_key(aes_key, 128, &aes);
      uint8_t block[16];
      AES_decrypt(reinterpret_cast<const uint8_t*>(plain_.data() + 11), block, &aes);
      std::string head(reinterpret_cast<char*>(block), 16);
      client_id = get_le32(head, 4);
      connection_id = get_le32(head, 8);
      size_t total = block[12] | block[13] << 8, rnd = block[14] | block[15] << 8;
      if (plain_.size() < total) return false;
      if (hmac(auth_md(), user_key_, plain_.substr(0, total - 4), 4) != plain_.substr(total - 4, 4) ||
          31 + rnd > total - 4)
        return fail(), false;
      received += plain_.substr(31 + rnd, total - 4 - 31 - rnd);
      plain_.erase(0, total);
      authed_ = true;
      return true;
    }
    if (plain_.size() < 4) return false;
    std::string k = user_key_ + le32(recv_id_);
    size_t len = static_cast<uint8_t>(plain_[0]) | static_cast<uint8_t>(plain_[1]) << 8;
    if (hmac(auth_md(), k, plain_.substr(0, 2), 2) != plain_.substr(2, 2) || len < 8) return fail(), false;
    if (plain_.size() < len) return false;
    if (hmac(auth_md(), k, plain_.substr(0, len - 4), 4) != plain_.substr(len - 4, 4)) return fail(), false;
    size_t start = static_cast<uint8_t>(plain_[4]) < 255
                       ? static_cast<uint8_t>(plain_[4]) + 4u
                       : (static_cast<uint8_t>(plain_[5]) | static_cast<uint8_t>(plain_[6]) << 8) + 4u;
    received += plain_.substr(start, len - 4 - start);
    plain_.erase(0, len);
    ++recv_id_;
    return true;
  }

  // A server packet; every other one uses the long padding form.
  std::string pack(const std::string& data) {
    std::string k = user_key_ + le32(send_id_);
    size_t pad = send_id_ % 2 == 0 ? 200 : 5;
    std::string head = pad > 127 ? "\xff" + std::string(1, char((pad + 3) & 0xff)) + char((pad + 3) >> 8)
                                 : std::string(1, char(pad + 1));
    size_t len = 4 + head.size() + pad + data.size() + 4;
    std::string p = std::string(1, char(len & 0xff)) + char(len >> 8);
    p += hmac(auth_md(), k, p, 2) + head + std::string(pad, 'p') + data;
    p += hmac(auth_md(), k, p, 4);
    ++send_id_;
    return p;
  }

  vc::ssr::CipherSpec spec_;
  std::string protocol_;
  bool tls_;
  uint8_t key_[32]{};
  size_t key_len_;
  int tls_state_ = 0;
  std::string tls_in_, session_, recv_iv_, plain_, user_key_;
  vc::ssr::StreamCipher recv_cipher_, send_cipher_;
  bool send_ready_ = false, authed_ = false;
  uint32_t recv_id_ = 1, send_id_ = 1;
};

}  // namespace vc::testing
